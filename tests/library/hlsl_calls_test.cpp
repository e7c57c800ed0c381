// HLSL compiled and created in one call, and uniforms found by name in the
// shader's constant table, through the public header on the null driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "child_process.h"
#include "shadekit.h"

namespace {

std::string ErrorsOf(const std::function<void()>& calls) {
  testing::internal::CaptureStderr();
  calls();
  return testing::internal::GetCapturedStderr();
}

class HlslCalls : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = test_support::MakeTemporaryDirectory();
    ASSERT_EQ(InitializeLibrary(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ShutdownLibrary(), 0);
    std::filesystem::remove_all(directory_);
  }
  std::string Write(const char* name, const char* text) {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string directory_;
};

// The bound registers stay; the free uniform takes the lowest free ones.
constexpr char kVertexSource[] =
    "float4x4 worldViewProjection : register(c0);\n"
    "float4 tint;\n"
    "float4 main(float4 p : POSITION) : POSITION { return mul(p, worldViewProjection) * tint; }\n";
constexpr char kPixelSource[] =
    "float4 colour : register(c3);\n"
    "float4 scale;\n"
    "sampler2D image : register(s1);\n"
    "float4 shade(float2 uv : TEXCOORD0) : COLOR { return colour * scale * tex2D(image, uv); }\n";

TEST_F(HlslCalls, ACompiledPairIsCreatedAndItsUniformsAreFoundByName) {
  const Handle vertex =
      CompileVertexShader(Write("pair.vs.hlsl", kVertexSource).c_str(), "main", "vs_2_0");
  const Handle pixel =
      CompilePixelShader(Write("pair.ps.hlsl", kPixelSource).c_str(), "shade", "ps_2_0");
  ASSERT_GE(vertex, 0);
  ASSERT_GE(pixel, 0);
  EXPECT_EQ(SelectVertexShader(vertex), 0);
  EXPECT_EQ(SelectPixelShader(pixel), 0);
  EXPECT_EQ(SelectVertexShader(pixel), -1) << "the kinds are kept";

  EXPECT_EQ(GetShaderConstantRegister(vertex, "worldViewProjection"), 0);
  EXPECT_EQ(GetShaderConstantRegister(vertex, "tint"), 4);
  EXPECT_EQ(GetShaderConstantRegister(pixel, "colour"), 3);
  EXPECT_EQ(GetShaderConstantRegister(pixel, "scale"), 0);
  EXPECT_EQ(GetShaderConstantRegister(pixel, "image"), 1) << "a sampler's register";

  std::string missing;
  missing = ErrorsOf([&] { EXPECT_EQ(GetShaderConstantRegister(pixel, "Colour"), -1); });
  EXPECT_NE(missing.find("pair.ps.hlsl: the constant table has no Colour"), std::string::npos)
      << missing;
  EXPECT_EQ(std::count(missing.begin(), missing.end(), '\n'), 1) << missing;
  EXPECT_EQ(GetShaderConstantRegister(pixel, nullptr), -1);
  EXPECT_EQ(GetShaderConstantRegister(-1, "colour"), -1);
  EXPECT_EQ(ReleaseShader(pixel), 0);
  EXPECT_EQ(GetShaderConstantRegister(pixel, "colour"), -1) << "a released shader";
}

TEST_F(HlslCalls, AFailureIsANegativeHandleAndTheFirstErrorOnOneLine) {
  const std::string bad = Write("bad.hlsl",
                                "float4 main() : COLOR {\n"
                                "  float4 x = undefinedName;\n"
                                "  return y;\n"
                                "}\n");
  const std::string good = Write("good.ps.hlsl", kPixelSource);
  struct Case {
    const char* what;
    std::string path;
    const char* entry;
    const char* profile;
    bool vertex;
    std::string expected;  // in the one line
  };
  const Case cases[] = {
      {"the first error with its place", bad, "main", "ps_2_0", false, bad + ":2:14: error: "},
      {"no such file", directory_ + "/none.hlsl", "main", "ps_2_0", false, "none.hlsl"},
      {"no such entry point", good, "main", "ps_2_0", false, "good.ps.hlsl:"},
      {"an unknown profile", good, "shade", "ps_9_9", false, "ps_9_9"},
      {"a pixel profile for a vertex shader", good, "shade", "ps_2_0", true,
       "ps_2_0 is not one of vertex shaders"},
      {"a vertex profile for a pixel shader", good, "shade", "vs_2_0", false,
       "vs_2_0 is not one of pixel shaders"},
  };
  for (const Case& c : cases) {
    Handle handle = 0;
    const std::string errors = ErrorsOf([&] {
      handle = c.vertex ? CompileVertexShader(c.path.c_str(), c.entry, c.profile)
                        : CompilePixelShader(c.path.c_str(), c.entry, c.profile);
    });
    EXPECT_LT(handle, 0) << c.what;
    EXPECT_NE(errors.find(c.expected), std::string::npos) << c.what << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.what << ": " << errors;
  }
  EXPECT_LT(CompilePixelShader(nullptr, "main", "ps_2_0"), 0);
  EXPECT_LT(CompilePixelShader(good.c_str(), nullptr, "ps_2_0"), 0);
  EXPECT_LT(CompilePixelShader(good.c_str(), "shade", nullptr), 0);
}

TEST_F(HlslCalls, LoadedBytecodeIsLookedUpInItsOwnTable) {
  const Handle shader =
      LoadVertexShader((std::string(BIN_DIR) + "/NormalMesh_DirPointLightVS.vso").c_str());
  ASSERT_GE(shader, 0);
  const std::string errors =
      ErrorsOf([&] { EXPECT_EQ(GetShaderConstantRegister(shader, "noSuchUniform"), -1); });
  EXPECT_NE(errors.find("NormalMesh_DirPointLightVS.vso: the constant table has no noSuchUniform"),
            std::string::npos)
      << errors;
}

}  // namespace
