// The shaders models are drawn with while user shaders are off: Direct3D 9
// bytecode kept in the library, so every backend runs the same program. The
// build assembles it from builtin_shaders/*.vsa and *.psa.
#pragma once

#include <cstdint>
#include <span>

namespace shadekit {

#include "builtin_shader_bytecode.inc"

inline std::span<const std::uint8_t> BuiltinModelVertexShader() {
  return kBuiltinModelVertexShader;
}
inline std::span<const std::uint8_t> BuiltinModelPixelShader() { return kBuiltinModelPixelShader; }

}  // namespace shadekit
