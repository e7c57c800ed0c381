// The shaders models are drawn with while user shaders are off: Direct3D 9
// bytecode kept in the library, so every backend runs the same program. The
// build compiles it from builtin_shaders/*.hlsl.
#pragma once

#include <cstdint>
#include <span>

namespace shadekit {

#include "builtin_shader_bytecode.inc"

inline std::span<const std::uint8_t> BuiltinModelVertexShader() {
  return kBuiltinModelVertexShader;
}
inline std::span<const std::uint8_t> BuiltinModelPixelShader() { return kBuiltinModelPixelShader; }

// Screen passes and 2D draws: a vertex stage that passes clip-space
// positions and texture coordinates on (for ps_2_0 and ps_3_0 pixel
// shaders), and the pixel stage of 2D draws with the library's shaders.
inline std::span<const std::uint8_t> BuiltinPassVertexShader(int version) {
  return version >= 300 ? std::span<const std::uint8_t>(kBuiltinPass3VertexShader)
                        : std::span<const std::uint8_t>(kBuiltinPassVertexShader);
}
inline std::span<const std::uint8_t> BuiltinSpritePixelShader() {
  return kBuiltinSpritePixelShader;
}

}  // namespace shadekit
