#include "builtin_shaders.h"

#include <gtest/gtest.h>

#include <string>

#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

// The build assembles the built-in shaders; models are drawn with them on
// any device the library runs on, so they must keep to shader model 2.0.
TEST(BuiltinShaders, RunOnAShaderModel2Device) {
  const struct {
    const char* name;
    std::span<const std::uint8_t> bytecode;
    ShaderKind kind;
  } cases[] = {
      {"vertex", BuiltinModelVertexShader(), ShaderKind::Vertex},
      {"pixel", BuiltinModelPixelShader(), ShaderKind::Pixel},
  };
  for (const auto& shader : cases) {
    ShaderInfo info;
    std::string error;
    EXPECT_TRUE(CheckShaderBytecode(shader.bytecode, shader.kind, 200, &info, &error))
        << shader.name << ": " << error;
    EXPECT_EQ(info.version, 200) << shader.name;
  }
}

}  // namespace
}  // namespace shadekit
