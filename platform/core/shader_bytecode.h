// Direct3D 9 shader bytecode: the checks made before anything else reads it,
// and its translation to GLSL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class ShaderKind { Vertex, Pixel };

struct ShaderInfo {
  ShaderKind kind = ShaderKind::Vertex;
  int version = 0;           // 200 for x_2_0, 300 for x_3_0
  int instructionCount = 0;  // instruction tokens, comments not counted
};

// The kind the first token announces, for callers that do not know it in
// advance; false when the data does not start with a shader version token.
bool DetectShaderKind(std::span<const std::uint8_t> bytes, ShaderKind* kind);

// Checks a token stream: whole 32-bit tokens, a version token of the expected
// kind (2_0 or 3_0) not above maxVersion, every instruction and comment inside
// the data, an end token. On failure returns false with a one-line cause.
bool CheckShaderBytecode(std::span<const std::uint8_t> bytes, ShaderKind expected,
                         int maxVersion, ShaderInfo* info, std::string* error);

// Reads a file and checks it as above; error is "FILE: cause".
bool LoadShaderFile(const std::string& path, ShaderKind expected, int maxVersion,
                    std::vector<std::uint8_t>* bytes, ShaderInfo* info, std::string* error);

// Translates checked bytecode into GLSL source with MojoShader's profile
// (for example "glsl120"). On failure returns false with MojoShader's cause.
bool TranslateShader(std::span<const std::uint8_t> bytes, const char* profile,
                     std::string* source, std::string* error);

}  // namespace platform
