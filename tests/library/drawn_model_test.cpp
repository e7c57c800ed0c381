// Models turned, scaled and drawn with constants the program sets and with
// shader model 3 pairs, read back from the screen. Under the default camera the plane z = 0 maps
// one to one onto the screen (world (x, y) is pixel (x, 480 - y)), so a model flattened onto it
// shows exactly where its corners went.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/png_file.h"
#include "library_fixture.h"
#include "x11_display.h"

namespace {

std::string Fixture(const char* name) { return std::string(SHADER_FIXTURES_DIR) + "/" + name; }
std::string Assembled(const char* name) { return std::string(TEST_SHADERS_DIR) + "/" + name; }

constexpr Vector kScreenCentre{320, 240, 0};
constexpr float kFlat = 0.001f;  // a box this thin lies on z = 0

class DrawnModel : public Library {
 protected:
  void SetUp() override {
    captureFrames_.Set("SHADEKIT_CAPTURE_FRAMES", "1,2,3,4,5,6,7,8");
    Library::SetUp();
    StartScene();
  }

  // The library as it starts, drawing on the back screen, with the box in the
  // middle of the screen.
  void StartScene() {
    frames_ = 0;
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
    box_ = LoadModel(Asset("NormalBox.mqo").c_str());  // -100 to 100 on each axis
    ASSERT_GE(box_, 0);
    ASSERT_EQ(SetModelPosition(box_, kScreenCentre), 0);
  }

  // The program's shaders: position moved by vertex c128, colour vertex
  // c255 + pixel c24 + pixel c31.
  void UseProgramConstantShaders() { UseShaders("program_constants.vso", "program_constants.pso"); }

  // Loads and selects a pair of the test shaders; false (and a failure) when
  // either does not load.
  void UseShaders(const char* vertexName, const char* pixelName) {
    const Handle vertex = LoadVertexShader(Assembled(vertexName).c_str());
    const Handle pixel = LoadPixelShader(Assembled(pixelName).c_str());
    ASSERT_GE(vertex, 0) << vertexName;
    ASSERT_GE(pixel, 0) << pixelName;
    ASSERT_EQ(SelectVertexShader(vertex), 0);
    ASSERT_EQ(SelectPixelShader(pixel), 0);
    ASSERT_EQ(UseUserShadersForModels(true), 0);
  }

  void SetFlatColour(float red, float green, float blue) {
    const float vertexColour[4] = {red, 0, 0, 0};
    const float pixelColours[8 * 4] = {0, green, 0, 0};  // c24; c25-c30 zero
    const float lastPixelRegister[4] = {0, 0, blue, 1};
    ASSERT_EQ(SetVertexShaderConstants(255, vertexColour, 1), 0);
    ASSERT_EQ(SetPixelShaderConstants(24, pixelColours, 8), 0);
    ASSERT_EQ(SetPixelShaderConstants(31, lastPixelRegister, 1), 0);
  }

  // Clears, draws the models, presents and reads the frame back.
  test_support::Image DrawFrame(std::initializer_list<Handle> models) {
    return DrawAndCapture(std::span<const Handle>(models.begin(), models.size()), captures_,
                          &frames_);
  }

  Handle box_ = -1;
  int frames_ = 0;  // presented since the library was initialised
  // Eight frames captured while a test runs; the suite's setting after it.
  test_support::ScopedEnvironment captureFrames_;
};

// The colour at world point (x, y) on z = 0.
std::vector<int> ColourAt(const test_support::Image& frame, float x, float y) {
  const int column = static_cast<int>(std::lround(x));
  const int row = static_cast<int>(std::lround(480.0f - y));
  if (frame.rgb.empty() || column < 0 || column >= frame.width || row < 0 || row >= frame.height)
    return {};
  const std::uint8_t* pixel = frame.Pixel(column, row);
  return {pixel[0], pixel[1], pixel[2]};
}

const std::vector<int> kBlack = {0, 0, 0};

TEST_F(DrawnModel, ScaleThenRotationThenTranslationOnScreen) {
  UseProgramConstantShaders();
  SetFlatColour(1, 1, 1);
  const std::vector<int> white = {255, 255, 255};
  const float cos30 = std::cos(0.5235988f), sin30 = std::sin(0.5235988f);
  struct Point {
    float x, y;  // from the model's position
    bool covered;
  };
  struct Case {
    const char* name;
    Vector scale, rotation;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"as loaded, flattened",
       {1, 1, kFlat},
       {0, 0, 0},
       {{95, 95, true}, {-95, -95, true}, {105, 0, false}, {0, -105, false}}},
      {"scaled 1.5 x 0.5",
       {1.5f, 0.5f, kFlat},
       {0, 0, 0},
       {{145, 45, true}, {-145, -45, true}, {155, 0, false}, {0, 55, false}}},
      // Scaled first, then turned: the long side ends up along Y. Turned
      // first, the square would be scaled to a wide rectangle instead.
      {"scaled, then turned 90 degrees about Z",
       {1.5f, 0.5f, kFlat},
       {0, 0, 1.5707964f},
       {{0, 145, true}, {45, -145, true}, {55, 0, false}, {145, 0, false}}},
      // A positive turn about Z takes +X towards +Y: the long axis rises on the right.
      {"turned 30 degrees about Z",
       {1.5f, 0.2f, kFlat},
       {0, 0, 0.5235988f},
       {{140 * cos30, 140 * sin30, true},
        {-140 * cos30, -140 * sin30, true},
        {140 * cos30, -140 * sin30, false},
        {-140 * cos30, 140 * sin30, false}}},
      // A positive turn about Y takes +X towards -Z, nearer the camera: the
      // right side is drawn taller than the left.
      {"turned 60 degrees about Y",
       {1, 1, kFlat},
       {0, 1.0471976f, 0},
       {{40, 110, true}, {40, -110, true}, {-30, 110, false}, {-30, -110, false}}},
      // About X, +Y goes towards +Z, away from the camera: the bottom is wider.
      {"turned 60 degrees about X",
       {1, 1, kFlat},
       {1.0471976f, 0, 0},
       {{110, -40, true}, {-110, -40, true}, {110, 30, false}, {-110, 30, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetModelScale(box_, c.scale), 0);
    ASSERT_EQ(SetModelRotation(box_, c.rotation), 0);
    const test_support::Image frame = DrawFrame({box_});
    for (const Point& point : c.points) {
      EXPECT_EQ(ColourAt(frame, kScreenCentre.x + point.x, kScreenCentre.y + point.y),
                point.covered ? white : kBlack)
          << "at (" << point.x << ", " << point.y << ")";
    }
  }
}

TEST_F(DrawnModel, NormalsStayPerpendicularUnderNonUniformScale) {
  // A square in the plane y = z, facing the camera and up: normal (0, 1, -1)
  // / sqrt 2. Stretched four times along Y its normal turns towards the
  // camera, to (0, 1/4, -1) normalised; light travelling along +Z then lights
  // it with N.L = 0.970, where the stretched normal (0, 4, -1) would give 0.243.
  ASSERT_EQ(EnableDefaultLight(false), 0);
  const Handle light = CreateDirectionalLight({0, 0, 1});
  ASSERT_EQ(SetLightSpecularColor(light, {0, 0, 0, 0}), 0);
  const Handle quad = LoadModel(Fixture("slanted_quad.mqo").c_str());
  ASSERT_GE(quad, 0);
  ASSERT_EQ(SetModelPosition(quad, kScreenCentre), 0);
  ASSERT_EQ(UseUserShadersForModels(false), 0);
  struct Case {
    Vector scale;
    float lit;  // N.L
  };
  for (const Case& c :
       {Case{{1, 1, 1}, 0.70711f}, Case{{1, 4, 1}, 0.97014f}, Case{{3, 1, 0.5f}, 0.89443f}}) {
    SCOPED_TRACE(c.scale.y);
    ASSERT_EQ(SetModelScale(quad, c.scale), 0);
    const test_support::Image frame = DrawFrame({quad});
    const std::vector<int> colour = ColourAt(frame, kScreenCentre.x, kScreenCentre.y);
    ASSERT_EQ(colour.size(), 3u);
    const int expected = static_cast<int>(std::lround(0.8f * c.lit * 255));  // white, diffuse 0.8
    for (int channel : colour) EXPECT_NEAR(channel, expected, 2);
  }
}

TEST_F(DrawnModel, ProgramConstantsReachEveryLaterDrawUntilShutdown) {
  UseProgramConstantShaders();
  const float offset[4] = {150, 0, 0, 0};
  ASSERT_EQ(SetVertexShaderConstants(128, offset, 1), 0);
  SetFlatColour(0.25f, 0.5f, 0.75f);
  ASSERT_EQ(SetModelScale(box_, {1, 1, kFlat}), 0);
  const std::vector<int> colour = {64, 128, 191};
  const Handle second = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_EQ(SetModelPosition(second, {kScreenCentre.x - 300, kScreenCentre.y, 0}), 0);
  ASSERT_EQ(SetModelScale(second, {0.2f, 0.2f, kFlat}), 0);
  // Both models of a frame, and the next frame after the shaders were
  // selected anew: the values stay until they are set again.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const test_support::Image image = DrawFrame({box_, second});
    EXPECT_EQ(ColourAt(image, kScreenCentre.x + 200, kScreenCentre.y), colour) << "moved by c128";
    EXPECT_EQ(ColourAt(image, kScreenCentre.x - 60, kScreenCentre.y), kBlack) << "where it was";
    // c128 moves model space: 150 scaled by 0.2.
    EXPECT_EQ(ColourAt(image, kScreenCentre.x - 300 + 30, kScreenCentre.y), colour)
        << "the second model";
    UseProgramConstantShaders();
  }
  // A later value of one register replaces that register only.
  const float green[4] = {0, 1, 0, 0};
  ASSERT_EQ(SetPixelShaderConstants(24, green, 1), 0);
  EXPECT_EQ(ColourAt(DrawFrame({box_}), kScreenCentre.x + 200, kScreenCentre.y),
            (std::vector<int>{64, 255, 191}));

  // After a restart nothing is left of them: with only c24 set again the
  // box is back in the middle, green alone.
  ASSERT_EQ(ShutdownLibrary(), 0);
  ASSERT_EQ(InitializeLibrary(), 0);
  StartScene();
  ASSERT_EQ(SetModelScale(box_, {1, 1, kFlat}), 0);
  UseProgramConstantShaders();
  const float halfGreen[4] = {0, 0.5f, 0, 1};
  ASSERT_EQ(SetPixelShaderConstants(24, halfGreen, 1), 0);
  const test_support::Image image = DrawFrame({box_});
  EXPECT_EQ(ColourAt(image, kScreenCentre.x + 200, kScreenCentre.y), kBlack);
  EXPECT_EQ(ColourAt(image, kScreenCentre.x, kScreenCentre.y), (std::vector<int>{0, 128, 0}));
}

TEST_F(DrawnModel, TakesEveryRegisterOfTheProfileAndRefusesBadValues) {
  const float values[4 * 256] = {};  // enough for every register of either stage
  const int pixelEnd = GetShaderVersion() >= kShaderVersion3 ? 224 : 32;
  struct Case {
    const char* name;
    int (*set)(int, const float*, int);
    int first;
    int count;
    bool valid;
  };
  const Case cases[] = {
      {"vertex c128-c255", SetVertexShaderConstants, 128, 128, true},
      {"vertex c0-c127, the library's in model draws", SetVertexShaderConstants, 0, 128, true},
      {"vertex c-1", SetVertexShaderConstants, -1, 2, false},
      {"vertex past c255", SetVertexShaderConstants, 250, 7, false},
      {"vertex count 0", SetVertexShaderConstants, 130, 0, false},
      {"vertex negative count", SetVertexShaderConstants, 130, -4, false},
      {"pixel c0 to the end", SetPixelShaderConstants, 0, pixelEnd, true},
      {"pixel c-1", SetPixelShaderConstants, -1, 1, false},
      {"pixel past the end", SetPixelShaderConstants, pixelEnd - 1, 2, false},
      {"pixel huge first", SetPixelShaderConstants, 2147483647, 1, false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.set(c.first, values, c.count), c.valid ? 0 : -1) << c.name;
    const std::string output = testing::internal::GetCapturedStderr();
    if (c.valid) {
      EXPECT_EQ(output, "") << c.name;
    } else {
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.name << ": " << output;
      EXPECT_NE(output.find("ShaderConstants: "), std::string::npos) << output;
    }
  }
  for (auto set : {SetVertexShaderConstants, SetPixelShaderConstants}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(130, nullptr, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no values given"), std::string::npos);
  }
  ASSERT_EQ(ShutdownLibrary(), 0);
  EXPECT_EQ(SetVertexShaderConstants(128, values, 1), -1) << "not initialised";
  ASSERT_EQ(InitializeLibrary(), 0);
}

TEST_F(DrawnModel, BoundsAreInModelSpaceMirroredWithoutHiddenObjects) {
  ASSERT_EQ(SetModelScale(box_, {2, 3, 4}), 0);
  ASSERT_EQ(SetModelRotation(box_, {1, 0, 0}), 0);
  Vector low{}, high{};
  ASSERT_EQ(GetModelBounds(box_, &low, &high), 0);
  EXPECT_EQ(low.x, -100.0f);
  EXPECT_EQ(high.z, 100.0f) << "neither scaled nor turned";
  const Handle halves = LoadModel(Fixture("mirrored_and_hidden.mqo").c_str());
  ASSERT_GE(halves, 0);
  ASSERT_EQ(GetModelBounds(halves, &low, &high), 0);
  EXPECT_EQ(low.x, -30.0f) << "the mirrored half";
  EXPECT_EQ(high.x, 30.0f) << "not the hidden object at 600";
  EXPECT_EQ(low.y, 0.0f) << "not the hidden object at -100";
  EXPECT_EQ(high.y, 20.0f);
  EXPECT_EQ(high.z, 5.0f);
  EXPECT_EQ(GetModelBounds(halves, nullptr, &high), -1);
  EXPECT_EQ(GetModelBounds(halves, &low, nullptr), -1);
  // Zero and non-finite factors and angles are refused and change nothing.
  EXPECT_EQ(SetModelScale(box_, {1, 0, 1}), -1);
  EXPECT_EQ(SetModelScale(box_, {NAN, 1, 1}), -1);
  EXPECT_EQ(SetModelRotation(box_, {0, INFINITY, 0}), -1);
}

TEST_F(DrawnModel, ShaderModel3PairsMeetByUsageAndIndex) {
  if (GetShaderVersion() < kShaderVersion3) GTEST_SKIP() << "the device runs no shader model 3";
  UseShaders("sm3_varyings.vso", "sm3_varyings.pso");
  const float channels[3 * 4] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.75f, 1};
  ASSERT_EQ(SetVertexShaderConstants(128, channels, 3), 0);
  ASSERT_EQ(SetModelScale(box_, {1, 1, kFlat}), 0);
  const test_support::Image frame = DrawFrame({box_});
  EXPECT_EQ(ColourAt(frame, kScreenCentre.x, kScreenCentre.y), (std::vector<int>{64, 128, 191}));
  EXPECT_EQ(ColourAt(frame, kScreenCentre.x + 150, kScreenCentre.y), kBlack);
}

TEST_F(DrawnModel, PairsThatCannotRunTogetherAreNotDrawnAndSaySo) {
  if (GetShaderVersion() < kShaderVersion3) GTEST_SKIP() << "the device runs no shader model 3";
  struct Case {
    const char* vertex;
    const char* pixel;
    const char* cause;
  };
  const Case cases[] = {
      {"sm3_varyings.vso", "sm3_unwritten_varying.pso",
       "the pixel shader reads texcoord5 (v0), which the vertex shader does not write"},
      {"program_constants.vso", "sm3_varyings.pso",
       "a ps_3_0 runs only with a vs_3_0, not a vs_2_0"},
      {"sm3_varyings.vso", "program_constants.pso",
       "a vs_3_0 runs only with a ps_3_0, not a ps_2_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    UseShaders(c.vertex, c.pixel);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DrawModel(box_), -1);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "DrawModel: " + Assembled(c.vertex) + " and " + Assembled(c.pixel) +
                          " cannot be drawn together: " + c.cause + "\n");
  }
  // A pair that links draws again.
  UseShaders("sm3_varyings.vso", "sm3_varyings.pso");
  EXPECT_EQ(DrawModel(box_), 0);
}

}  // namespace
