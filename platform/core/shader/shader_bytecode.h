// shader/: Direct3D 9 shaders as the library takes them: bytecode checked
// before anything else reads it and translated to GLSL where a driver needs
// that (this file), assembly text to bytecode (shader_assembly.h), the HLSL
// compiler's listings to bytecode on every system (bytecode_writer.h), the
// constant table a shader carries (constant_table.h), the constant
// registers the library fills, by name (shader_registers.h) and
// with what (shader_constants.h), and the work on constants alone lifted out
// of a shader for the GL driver (shader_preshader.h).
//
// Direct3D 9 shader bytecode: the checks made before anything else reads it,
// and its translation to GLSL.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace shadekit {

enum class ShaderKind { Vertex, Pixel };

// A register declared with a usage (dcl_texcoord1 v2: usage 5, index 1).
struct ShaderSemantic {
  int usage = 0;  // D3DDECLUSAGE: 0 position, 3 normal, 5 texcoord, 10 color, ...
  int usageIndex = 0;
  int registerNumber = 0;
};

struct ShaderInfo {
  ShaderKind kind = ShaderKind::Vertex;
  int version = 0;           // 200 for x_2_0, 300 for x_3_0
  int instructionCount = 0;  // instruction tokens, comments not counted
  // The declared inputs (v#) and, of vs_3_0, outputs (o#), in file order.
  std::vector<ShaderSemantic> inputs;
  std::vector<ShaderSemantic> outputs;
};

// Where a check failed: the instruction (counted from 0 as instructionCount
// counts them; -1 for the stream as a whole) and the cause without it.
struct ShaderFault {
  int instruction = -1;
  std::string instructionName;  // "mov", "dcl", ...
  std::string cause;
};

// The kind the first token announces, for callers that do not know it in
// advance; false when the data does not start with a shader version token.
bool DetectShaderKind(std::span<const std::uint8_t> bytes, ShaderKind* kind);

// Checks a token stream: whole 32-bit tokens, a version token of the expected
// kind (2_0 or 3_0) not above maxVersion, every instruction and comment inside
// the data, an end token; then what Direct3D 9 refuses for the version:
// registers outside its register files, instructions it does not have,
// inputs, outputs and samplers used without a declaration, a pixel shader
// that never writes oC0, flow control blocks out of order or nested deeper
// than the version allows, calls of no label or recursive ones, and more
// instruction slots than the version has. On failure returns false with a one-line cause
// ("instruction N (name): cause" where one instruction is at fault) and, if
// asked, the fault apart.
bool CheckShaderBytecode(std::span<const std::uint8_t> bytes, ShaderKind expected, int maxVersion,
                         ShaderInfo* info, std::string* error, ShaderFault* fault = nullptr);

// Whether a vertex and a pixel shader can run as a pair, as Direct3D 9 links
// them: shader model 3 only with shader model 3, and every input of a ps_3_0
// written by the vs_3_0 with the same usage and index. On failure returns
// false with a one-line cause.
bool CheckShaderLink(const ShaderInfo& vertex, const ShaderInfo& pixel, std::string* error);

// The token index of each instruction of checked bytecode, in order; comments
// are left out.
std::vector<std::size_t> InstructionTokens(std::span<const std::uint8_t> bytes);

// The float constant registers (c#) of checked bytecode: those its
// instructions read (each row of a matrix instruction's matrix; a relative
// read, c[a0.x + N], as its base N) and those it defines itself (def). Each
// list ascending, each register once.
struct ConstantRegisterUse {
  std::vector<int> read;
  std::vector<int> defined;
};
ConstantRegisterUse ConstantRegistersRead(std::span<const std::uint8_t> bytes);

// Direct3D's name of a declaration usage and index ("texcoord1", "color0").
std::string SemanticName(int usage, int usageIndex);

// Reads a file and checks it as above; error is "FILE: cause".
bool LoadShaderFile(const std::string& path, ShaderKind expected, int maxVersion,
                    std::vector<std::uint8_t>* bytes, ShaderInfo* info, std::string* error);

// One uniform of a shader's constant table (its CTAB comment block).
struct ShaderConstantSymbol {
  std::string name;
  char registerSet = 'c';  // 'c' float, 'i' integer, 'b' boolean, 's' sampler
  int registerIndex = 0;
  int registerCount = 1;
};

// The constant table of checked bytecode, its CTAB comment block
// (constant_table.h), in table order; empty when the shader has none. false
// with the cause when the table is corrupt or there are two.
bool ReadConstantTable(std::span<const std::uint8_t> bytes, std::vector<ShaderConstantSymbol>* symbols,
                       std::string* error);

// Translates checked bytecode into GLSL source with MojoShader's profile
// (for example "glsl120"). On failure returns false with MojoShader's cause.
bool TranslateShader(std::span<const std::uint8_t> bytes, const char* profile, std::string* source,
                     std::string* error);

// A range of constant registers a shader addresses relatively (c[a0.x + N]).
struct RegisterRange {
  int first = 0;
  int count = 0;
};

// Where MojoShader's GLSL keeps the float constant registers a stage reads:
// the elements of one uniform array (vs_uniforms_vec4 or ps_uniforms_vec4)
// in an order of its own, as its #defines say (a relatively addressed range
// in one piece at its ARRAYBASE, single registers each at an element).
// (*registerOfElement)[i] is the register element i holds; empty when the
// stage reads none. false where the source does not say it in that form,
// or the ranges are not those it addresses.
bool ReadFloatUniformLayout(std::string_view glsl, bool vertex,
                            std::span<const RegisterRange> ranges,
                            std::vector<int>* registerOfElement);

// MojoShader's GLSL made to draw and sample as Direct3D 9 does on a GL whose
// textures are stored bottom row first (as GL draws into them): every 2D
// texture read takes v as 1 - v; VPOS is the pixel's whole coordinates (GL
// gives pixel centres); and a vertex shader adds the uniform vec2
// shadekit_pixelOffset, times w, to its position's x and y, which the
// driver sets to move Direct3D's pixel centres onto GL's.
std::string AdaptGlslToBottomUpTextures(std::string_view source);

}  // namespace shadekit
