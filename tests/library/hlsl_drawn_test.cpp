// HLSL shaders drawn on OpenGL: a pixel shader compiled by the library, a
// screen pass into a float screen, its uniforms set at the registers the
// constant table names, the pixels read back against values worked out by
// hand; and the compiler's whole feature table drawn the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feature_drawing.h"
#include "feature_shaders.h"
#include "library_fixture.h"

namespace {

using CompiledShaders = Library;

TEST_F(CompiledShaders, APassDrawsWithItsUniformsWhereTheTableSaysTheyAre) {
  const std::string folder = test_support::MakeTemporaryDirectory();
  const std::string path = folder + "/pass.hlsl";
  std::ofstream(path) << "float4 scale;\n"
                         "float4 offset : register(c5);\n"
                         "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
                         "  return float4(uv, 0, 1) * scale + offset;\n"
                         "}\n";
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    SCOPED_TRACE(profile);
    if (std::string(profile) == "ps_3_0" && GetShaderVersion() < kShaderVersion3) continue;
    const Handle shader = CompilePixelShader(path.c_str(), "main", profile);
    ASSERT_GE(shader, 0);
    const int scale = GetShaderConstantRegister(shader, "scale");
    const int offset = GetShaderConstantRegister(shader, "offset");
    EXPECT_EQ(offset, 5);
    ASSERT_GE(scale, 0);
    const float scaleValue[4] = {1, 1, 0, 0};
    const float offsetValue[4] = {0, 0, 0.25f, 0.5f};
    ASSERT_EQ(SetPixelShaderConstants(scale, scaleValue, 1), 0);
    ASSERT_EQ(SetPixelShaderConstants(offset, offsetValue, 1), 0);

    const Handle screen = MakeScreen(4, 4, kScreenFormatRgba32F);
    ASSERT_GE(screen, 0);
    ASSERT_EQ(SelectDrawTargets(&screen, 1), 0);
    ASSERT_EQ(DrawScreenQuad(shader), 0);
    std::vector<float> pixels(4 * 4 * 4);
    ASSERT_EQ(ReadScreenPixels(screen, 0, 0, 4, 4, pixels.data()), 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const float* pixel = &pixels[static_cast<std::size_t>((y * 4 + x) * 4)];
        const float expected[4] = {(static_cast<float>(x) + 0.5f) / 4, (static_cast<float>(y) + 0.5f) / 4,
                                   0.25f, 0.5f};
        for (int c = 0; c < 4; ++c) {
          EXPECT_NEAR(pixel[c], expected[c], 1e-3f) << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
    EXPECT_EQ(ReleaseScreen(screen), 0);
    EXPECT_EQ(ReleaseShader(shader), 0);
  }
  test_support::RemoveDirectory(folder);
}

}  // namespace

namespace {

// The compiler's feature table and the model pairs drawn on OpenGL (the Wine
// tests run the same checks on Direct3D 9): the shaders compiled once for
// the suite into a folder, as the Windows build is handed them.
class FeatureDrawings : public Library, public testing::WithParamInterface<feature_drawing::Check> {
 protected:
  static void SetUpTestSuite() {
    Library::SetUpTestSuite();
    shaders_ = test_support::MakeTemporaryDirectory();
    std::string error;
    compiled_ = feature_shaders::CompileAll(shaders_, ASSETS_DIR, HEADER_DIR, &error);
    ASSERT_TRUE(compiled_) << error;
  }
  static void TearDownTestSuite() {
    test_support::RemoveDirectory(shaders_);
    Library::TearDownTestSuite();
  }
  static inline std::string shaders_;
  static inline bool compiled_ = false;
};

TEST_P(FeatureDrawings, MatchTheHandWorkedValues) {
  ASSERT_TRUE(compiled_);
  const std::string pictures = test_support::MakeTemporaryDirectory();
  feature_drawing::Failures failures;
  GetParam().run(shaders_, pictures, &failures);
  test_support::RemoveDirectory(pictures);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Hlsl, FeatureDrawings, testing::ValuesIn(feature_drawing::AllChecks()),
                         [](const auto& check) { return check.param.name; });

}  // namespace
