// HLSL to Direct3D 9 shader bytecode for shader models 2 and 3: the
// compiler's entry points. It needs no device and no driver; what it writes
// has passed the core's bytecode writer and bytecode checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shadekit::hlsl {

struct Diagnostic {
  std::string file;
  int line = 1;    // from 1
  int column = 1;  // from 1
  bool warning = false;
  std::string message;
};

// "FILE:LINE:COLUMN: error: MESSAGE" (or "warning:").
std::string FormatDiagnostic(const Diagnostic& diagnostic);

struct Options {
  std::string profile;  // vs_2_0 vs_2_a vs_3_0 ps_2_0 ps_2_a ps_2_b ps_3_0
  std::string entryPoint = "main";
  std::vector<std::pair<std::string, std::string>> defines;  // NAME, VALUE ("1" when none)
  std::vector<std::string> includeDirs;
  bool rowMajorByDefault = false;  // -Zpr; column major otherwise, as the Windows compiler
};

// One uniform of the constant table.
struct Constant {
  std::string name;
  char registerSet = 'c';  // 'c', 's' (samplers), 'b', 'i'
  int registerIndex = 0;
  int registerCount = 1;
};

struct Result {
  bool ok = false;
  std::vector<std::uint8_t> bytecode;
  std::string listing;  // assembly text that the core's assembler turns into the same bytecode
  std::vector<Diagnostic> diagnostics;  // errors and warnings in source order
  std::vector<Constant> constants;
  int instructionSlots = 0;
};

// Reads a file by path: false with a cause when it cannot. The default reads
// the file system, files up to 1 MiB.
// Instruction slots of Direct3D 9 assembly text as the profiles count them
// (nrm and pow 3, m4x4 4, sincos 8, ...; dcl and def none), for comparing a
// compiled shader with one written by hand.
int CountInstructionSlots(const std::string& assembly);

using FileReader = std::function<bool(const std::string& path, std::string* text, std::string* cause)>;

Result CompileFile(const std::string& path, const Options& options,
                   const FileReader& reader = nullptr);
// name stands for the source in diagnostics and is the folder base of its
// #include lines.
Result CompileSource(const std::string& name, const std::string& source, const Options& options,
                     const FileReader& reader = nullptr);

}  // namespace shadekit::hlsl
