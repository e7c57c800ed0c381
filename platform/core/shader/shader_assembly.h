// Direct3D 9 shader assembly text to bytecode, with MojoShader's assembler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace shadekit {

struct AssemblyError {
  int line = 1;  // in the source, from 1
  std::string message;
};

// Assembles source (name is used in MojoShader's messages only) and checks
// the result as CheckShaderBytecode does, up to shader model 3. The names of
// the library's registers for the source's stage (registers::RegisterNames)
// are predefined. Every error
// is placed on a source line. MojoShader's assembler leaves the usage out of
// ps_3_0 input declarations (dcl_texcoord2 v1 comes out as position0), which
// would link them to the wrong vertex outputs; the usages are put back from
// the source. Comment lines "; ctab NAME REGISTER COUNT CLASS TYPE ROWS
// COLUMNS ELEMENTS" make the constant table (CTAB). Includes, macro
// expansion, memory and output are bounded (a source that includes itself
// or a macro bomb is refused on its line), and an error in an included file
// is placed on the line that includes it. On failure returns false with the
// errors in source order.
//
// #include "FILE" is read from the folder of the file that includes it (the
// source's is name's), then from each of includeFolders in order;
// #include <FILE> from includeFolders only. Only inside those folders and
// their subfolders: an absolute name, or one whose ".." lead out, is an
// error, as is a file that is not a regular one or passes 1 MiB.
bool AssembleShader(const std::string& name, const std::string& source,
                    std::vector<std::uint8_t>* bytes, std::vector<AssemblyError>* errors,
                    const std::vector<std::filesystem::path>& includeFolders = {});

}  // namespace shadekit
