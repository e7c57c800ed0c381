// Screens, images, samplers and passes on the null driver: what is refused
// (one line each, nothing drawn, no crash) and how many draws reach the
// device. Their pixels are checked on both real backends (screens_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "null_driver.h"
#include "scoped_environment.h"
#include "shadekit.h"

namespace {

std::string Asset(const char* name) { return std::string(BIN_DIR) + "/" + name; }

class NullScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitializeLibrary(), 0);
    shader_ = LoadPixelShader(Asset("NormalMesh_DirPointLightPS.pso").c_str());
    model_ = LoadModel(Asset("NormalBox.mqo").c_str());
    screen_ = MakeScreen(8, 8, kScreenFormatRgba8);
    const unsigned char pixels[4 * 4 * 4] = {};
    image_ = CreateImage(4, 4, kScreenFormatRgba8, pixels);
    ASSERT_GE(shader_, 0);
    ASSERT_GE(model_, 0);
    ASSERT_GE(screen_, 0);
    ASSERT_GE(image_, 0);
  }
  void TearDown() override { EXPECT_EQ(ShutdownLibrary(), 0); }

  Handle shader_ = -1, model_ = -1, screen_ = -1, image_ = -1;
};

TEST_F(NullScreens, APassIsOneDrawOfTwoTrianglesOverTheTarget) {
  const shadekit::NullDriverActivity before = shadekit::NullDriverActivitySinceOpen();
  ASSERT_EQ(SelectDrawTarget(screen_), 0);
  ASSERT_EQ(SetShaderTexture(0, image_), 0);
  ASSERT_EQ(DrawScreenQuad(shader_), 0);
  const shadekit::NullDriverActivity after = shadekit::NullDriverActivitySinceOpen();
  EXPECT_EQ(after.passDraws - before.passDraws, 1);
  EXPECT_EQ(after.passTriangles - before.passTriangles, 2);
}

TEST_F(NullScreens, ADrawTargetOfItsOwnSizeGetsItsDefaultCamera) {
  const Handle wide = MakeScreen(200, 100, kScreenFormatRgba16F);
  ASSERT_EQ(SelectDrawTarget(wide), 0);
  Vector eye{}, target{};
  ASSERT_EQ(GetCameraPosition(&eye), 0);
  ASSERT_EQ(GetCameraTarget(&target), 0);
  EXPECT_FLOAT_EQ(eye.x, 100);
  EXPECT_FLOAT_EQ(eye.y, 50);
  EXPECT_FLOAT_EQ(target.x, 100);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(GetCameraPosition(&eye), 0);
  EXPECT_FLOAT_EQ(eye.x, 320);
}

TEST_F(NullScreens, ReleasingTheSelectedScreenLeavesTheBackScreenSelected) {
  ASSERT_EQ(SelectDrawTarget(screen_), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DrawTextString(0, 0, "a", 0xFFFFFF, 0), -1) << "text goes on front and back only";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("DrawTextString: "), std::string::npos);
  ASSERT_EQ(ReleaseScreen(screen_), 0);
  const int textDraws = shadekit::NullDriverActivitySinceOpen().imageDraws;
  EXPECT_EQ(DrawTextString(0, 0, "a", 0xFFFFFF, 0), 0) << "the back screen is the target";
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().imageDraws, textDraws + 1);
}

// Each call is refused with one line naming the operation, and the device
// draws nothing.
TEST_F(NullScreens, MisuseIsRefusedWithOneLineAndNothingDrawn) {
  const Handle other = MakeScreen(8, 8, kScreenFormatRgba8);
  const Handle smaller = MakeScreen(4, 8, kScreenFormatRgba8);
  const Handle released = MakeScreen(8, 8, kScreenFormatR32F);
  const unsigned char pixels[4] = {};
  const Handle releasedImage = CreateImage(1, 1, kScreenFormatRgba8, pixels);
  ASSERT_EQ(ReleaseScreen(released), 0);
  ASSERT_EQ(ReleaseImage(releasedImage), 0);
  float rgba[4 * 16];
  const Handle five[5] = {screen_, other, -1, -1, -1};
  const Handle twoSizes[2] = {screen_, smaller};
  const Handle twice[2] = {screen_, screen_};
  struct Case {
    const char* name;
    const char* operation;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"a screen of 0 x 0", "MakeScreen", [] { return MakeScreen(0, 0, kScreenFormatRgba8); }},
      {"a screen above the largest size", "MakeScreen",
       [] { return MakeScreen(16385, 4, kScreenFormatRgba32F); }},
      {"a format that is none", "MakeScreen", [] { return MakeScreen(4, 4, 4); }},
      {"an image without pixels", "CreateImage",
       [] { return CreateImage(4, 4, kScreenFormatRgba8, nullptr); }},
      {"an image of a negative size", "CreateImage",
       [&] { return CreateImage(-1, 4, kScreenFormatRgba8, pixels); }},
      {"a missing image file", "LoadImage", [] { return LoadImage("no-such-image.png"); }},
      {"a pass reading the screen it draws into", "DrawScreenQuad",
       [&] {
         SelectDrawTarget(screen_);
         SetShaderTexture(3, screen_);
         return DrawScreenQuad(shader_);
       }},
      {"a model draw reading the screen it draws into", "DrawModel",
       [&] {
         SelectDrawTarget(screen_);
         SetShaderTexture(3, screen_);
         return DrawModel(model_);
       }},
      {"a pass reading a released image", "DrawScreenQuad",
       [&] {
         SelectDrawTarget(kDrawTargetBack);
         SetShaderTexture(5, image_);
         ReleaseImage(image_);
         return DrawScreenQuad(shader_);
       }},
      {"binding a released image", "SetShaderTexture",
       [&] { return SetShaderTexture(0, releasedImage); }},
      {"selecting a released screen", "SelectDrawTarget",
       [&] { return SelectDrawTarget(released); }},
      {"reading a released screen", "ReadScreenPixels",
       [&] { return ReadScreenPixels(released, 0, 0, 1, 1, rgba); }},
      {"the size of a released screen", "GetImageSize",
       [&] {
         int width, height;
         return GetImageSize(released, &width, &height);
       }},
      {"releasing a screen as an image", "ReleaseImage", [&] { return ReleaseImage(other); }},
      {"a pass with a vertex shader", "DrawScreenQuad",
       [] {
         return DrawScreenQuad(LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str()));
       }},
      {"a rectangle off the screen", "ReadScreenPixels",
       [&] { return ReadScreenPixels(other, 6, 6, 4, 4, rgba); }},
      {"a rectangle of no pixels", "ReadScreenPixels",
       [&] { return ReadScreenPixels(kDrawTargetBack, 0, 0, 0, 1, rgba); }},
      {"five draw targets", "SelectDrawTargets", [&] { return SelectDrawTargets(five, 5); }},
      {"draw targets of two sizes", "SelectDrawTargets",
       [&] { return SelectDrawTargets(twoSizes, 2); }},
      {"one draw target twice", "SelectDrawTargets", [&] { return SelectDrawTargets(twice, 2); }},
      {"sampler s16", "SetShaderTexture", [&] { return SetShaderTexture(16, other); }},
      {"a filter that is none", "SetSamplerState", [] { return SetSamplerState(0, 3, 0); }},
      {"an address mode that is none", "SetSamplerState",
       [] { return SetSamplerState(15, 0, -1); }},
      {"a 2D draw of the screen it draws into", "DrawImage",
       [&] {
         SelectDrawTarget(other);
         const int result = DrawImage(0, 0, other, false);
         SelectDrawTarget(kDrawTargetBack);
         return result;
       }},
      {"a 2D draw of a released image", "DrawImageScaled",
       [&] { return DrawImageScaled(0, 0, 4, 4, releasedImage, true); }},
      {"a 2D draw turned by no number", "DrawImageRotated",
       [&] { return DrawImageRotated(0, 0, 1, std::nanf(""), other, true); }},
      {"user 2D shaders with none selected", "DrawImage",
       [&] {
         UseUserShadersFor2D(true);
         const int result = DrawImage(0, 0, other, false);
         UseUserShadersFor2D(false);
         return result;
       }},
      {"a blend mode that is none", "SetDrawBlendMode", [] { return SetDrawBlendMode(4); }},
  };
  for (const Case& c : cases) {
    SetShaderTexture(3, -1);
    const shadekit::NullDriverActivity before = shadekit::NullDriverActivitySinceOpen();
    testing::internal::CaptureStderr();
    EXPECT_LT(c.call(), 0) << c.name;
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.name << ": " << output;
    EXPECT_EQ(output.rfind(std::string(c.operation) + ": ", 0), 0u) << c.name << ": " << output;
    const shadekit::NullDriverActivity after = shadekit::NullDriverActivitySinceOpen();
    EXPECT_EQ(after.passDraws, before.passDraws) << c.name;
    EXPECT_EQ(after.meshDraws, before.meshDraws) << c.name;
  }
}

// Consecutive 2D draws of one image, blend and shader are one draw call,
// drawn before whatever operation comes next.
TEST_F(NullScreens, ConsecutiveDrawsOfOneImageAreOneDrawCall) {
  const unsigned char pixels[4] = {};
  const Handle otherImage = CreateImage(1, 1, kScreenFormatRgba8, pixels);
  const shadekit::NullDriverActivity start = shadekit::NullDriverActivitySinceOpen();
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(DrawImage(i % 600, i % 400, image_, true), 0);
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().passDraws, start.passDraws)
      << "nothing drawn before another operation";
  ASSERT_EQ(DrawImageScaled(0, 0, 50, 50, image_, true), 0);
  ASSERT_EQ(DrawImageRotated(100, 100, 2, 0.5f, image_, true), 0);
  ASSERT_EQ(PresentBackBuffer(), 0);
  shadekit::NullDriverActivity now = shadekit::NullDriverActivitySinceOpen();
  EXPECT_EQ(now.passDraws - start.passDraws, 1);
  EXPECT_EQ(now.passTriangles - start.passTriangles, 2 * 1002);
  // Each change of image, of blending or of the blend mode starts a new draw.
  struct Step {
    std::function<int()> call;
    int drawsAfter;
  };
  const Step steps[] = {
      {[&] { return DrawImage(0, 0, image_, true); }, 0},
      {[&] { return DrawImage(0, 0, otherImage, true); }, 1},
      {[&] { return DrawImage(0, 0, otherImage, false); }, 2},
      {[&] { return DrawImage(0, 0, otherImage, false); }, 2},
      {[&] { return SetDrawBlendMode(kBlendModeAdd); }, 3},
      {[&] { return DrawImage(0, 0, otherImage, true); }, 3},
      {[&] { return ClearDrawTarget(); }, 4},
  };
  const int before = now.passDraws;
  for (const Step& step : steps) {
    ASSERT_EQ(step.call(), 0);
    EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().passDraws - before, step.drawsAfter);
  }
}

TEST(NullScreensOfTheDevice, APassOrBatchTheDeviceDropsFailsWithOneLine) {
  test_support::ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "device_fail=draw");
  ASSERT_EQ(InitializeLibrary(), 0);
  const Handle shader = LoadPixelShader(Asset("NormalMesh_DirPointLightPS.pso").c_str());
  const unsigned char pixels[4] = {};
  const Handle image = CreateImage(1, 1, kScreenFormatRgba8, pixels);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DrawScreenQuad(shader), -1);
  EXPECT_EQ(DrawImage(0, 0, image, false), 0) << "waits to be drawn with the next ones";
  EXPECT_EQ(DrawImage(5, 0, image, false), 0);
  EXPECT_EQ(PresentBackBuffer(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DrawScreenQuad: not drawn: the script says the device refuses it\n"
            "DrawImage: 2D draws not drawn: the script says the device refuses it\n");
  EXPECT_EQ(ShutdownLibrary(), 0);
}

TEST(NullScreensOfTheDevice, AFormatTheDeviceLacksIsRefusedWithOneLine) {
  test_support::ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "lacks_formats=rgba16f,r32f;draw_targets=2");
  ASSERT_EQ(InitializeLibrary(), 0);
  testing::internal::CaptureStderr();
  EXPECT_LT(MakeScreen(4, 4, kScreenFormatRgba16F), 0);
  const unsigned char pixels[16] = {};
  EXPECT_LT(CreateImage(1, 1, kScreenFormatR32F, pixels), 0);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output,
            "MakeScreen: the device has no RGBA16F screens\n"
            "CreateImage: the device has no R32F screens\n");
  std::vector<Handle> screens;
  for (int i = 0; i < 3; ++i) screens.push_back(MakeScreen(4, 4, kScreenFormatRgba32F));
  EXPECT_EQ(SelectDrawTargets(screens.data(), 2), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SelectDrawTargets(screens.data(), 3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SelectDrawTargets: 3 screens: the device draws into 1 to 2 at once\n");
  EXPECT_EQ(ShutdownLibrary(), 0);
}

}  // namespace
