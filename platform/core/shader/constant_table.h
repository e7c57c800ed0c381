// The constant table of Direct3D 9 shader bytecode: the CTAB comment block
// that names each uniform with its register set, first register and count
// (D3DXSHADER_CONSTANTTABLE), written from the HLSL compiler's listing lines
// and read back by name. ReadConstantTable (shader_bytecode.h) reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shadekit {

// One uniform as the table holds it. The class and type are Direct3D's
// D3DXPARAMETER_CLASS and D3DXPARAMETER_TYPE numbers (MojoShader's
// MOJOSHADER_symbolClass and MOJOSHADER_symbolType are the same).
struct ConstantTableEntry {
  std::string name;
  char registerSet = 'c';  // 'b' bool, 'i' int4, 'c' float4, 's' sampler
  int registerIndex = 0;
  int registerCount = 1;
  int parameterClass = 0;  // 0 scalar, 1 vector, 2 matrix rows, 3 matrix columns, 4 object
  int parameterType = 3;   // 1 bool, 2 int, 3 float, 10 sampler, 11-14 sampler 1D/2D/3D/cube
  int rows = 1;
  int columns = 1;
  int elements = 1;
};

// Reads a listing's constant table line, "; ctab NAME REGISTER COUNT CLASS
// TYPE ROWS COLUMNS ELEMENTS" (for example "; ctab World c4 4 matrix_columns
// float 4 4 1"). Returns false for a line that is not one; a line that starts
// "; ctab " but does not read sets *malformed.
bool ParseConstantTableLine(std::string_view line, ConstantTableEntry* entry, bool* malformed);

// The data of the CTAB comment for the entries (without the comment token),
// a whole number of tokens, laid out as MojoShader's assembler lays it out
// (creator string first, each name and type description once, the entries,
// an empty target), so both write the same bytes. Empty when the table
// passes what a comment can hold.
std::vector<std::uint8_t> ConstantTableData(const std::vector<ConstantTableEntry>& entries,
                                            std::uint32_t versionToken);

// The creator string of the table; a shader without a table carries it as a
// comment of its own.
extern const char kConstantTableCreator[];

}  // namespace shadekit
