// The lit scene as the real demo draws it, checked against an independent
// CPU evaluation: rays from the demo's camera through pixel centres, the nine
// boxes as boxes, and the Direct3D 9 light model worked out here in double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <thread>

#include "demo_session.h"
#include "image/png_file.h"
#include "model/model.h"
#include "png_image.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec operator*(Vec a, Vec b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec Unit(Vec a) { return a * (1.0 / std::sqrt(Dot(a, a))); }

// What the demo sets up, written out again here.
const Vec kEye{800, 400, -800};
const Vec kTarget{0, 0, 0};
constexpr double kFieldOfView = 1.0471976;
constexpr int kWidth = 640, kHeight = 480;
const Vec kDirectionalTowardsLight{1, 0, 0};  // it shines along -X
const Vec kDirectionalDiffuse{0, 1, 0}, kDirectionalAmbient{0, 0.1, 0};
const Vec kPointDiffuse{2, 0, 0};
constexpr double kPointRange = 7000;
constexpr float kAttenuation[3] = {1.016523f, 0.0001f, 0.00001f};
const Vec kWhite{1, 1, 1};

Vec PointLightAtFrame(int frame) {
  float angle = 0.0f;
  for (int i = 0; i < frame; ++i) angle += 0.02f;
  const float sine = static_cast<float>(std::sin(static_cast<double>(angle)));
  const float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
  return {400.0f * sine, 400.0, 400.0f * cosine};
}

struct Box {
  Vec low, high;
};

struct Hit {
  int box = -1;
  int face = -1;  // 0..5: -X, +X, -Y, +Y, -Z, +Z
  Vec point, normal;
};

struct Scene {
  std::array<Box, 9> boxes;
  Vec diffuse, ambient, emissive, specular;
  double power = 0;
};

std::optional<Hit> Trace(const Scene& scene, Vec origin, Vec direction) {
  std::optional<Hit> nearest;
  double nearestDistance = 1e300;
  for (int b = 0; b < 9; ++b) {
    const Box& box = scene.boxes[b];
    const double origins[3] = {origin.x, origin.y, origin.z};
    const double directions[3] = {direction.x, direction.y, direction.z};
    const double lows[3] = {box.low.x, box.low.y, box.low.z};
    const double highs[3] = {box.high.x, box.high.y, box.high.z};
    double enter = -1e300, leave = 1e300;
    int enterAxis = -1;
    bool enterLow = false;
    for (int axis = 0; axis < 3; ++axis) {
      if (std::abs(directions[axis]) < 1e-12) {
        if (origins[axis] < lows[axis] || origins[axis] > highs[axis]) enter = 1e300;
        continue;
      }
      double near = (lows[axis] - origins[axis]) / directions[axis];
      double far = (highs[axis] - origins[axis]) / directions[axis];
      bool nearIsLow = true;
      if (near > far) std::swap(near, far), nearIsLow = false;
      if (near > enter) enter = near, enterAxis = axis, enterLow = nearIsLow;
      leave = std::min(leave, far);
    }
    if (enterAxis < 0 || enter > leave || enter <= 0 || enter >= nearestDistance) continue;
    nearestDistance = enter;
    Hit hit;
    hit.box = b;
    hit.face = enterAxis * 2 + (enterLow ? 0 : 1);
    hit.point = origin + direction * enter;
    double normal[3] = {0, 0, 0};
    normal[enterAxis] = enterLow ? -1 : 1;
    hit.normal = {normal[0], normal[1], normal[2]};
    nearest = hit;
  }
  return nearest;
}

// The ray through the sample point of pixel (x, y), top row 0: its top-left
// corner, as Direct3D 9 samples.
Vec RayDirection(int x, int y) {
  const Vec forward = Unit(kTarget - kEye);
  const Vec right = Unit(Cross({0, 1, 0}, forward));
  const Vec up = Cross(forward, right);
  const double yScale = 1.0 / std::tan(kFieldOfView / 2);
  const double xScale = yScale / (static_cast<double>(kWidth) / kHeight);
  const double ndcX = x / (kWidth / 2.0) - 1.0;
  const double ndcY = 1.0 - y / (kHeight / 2.0);
  return Unit(forward + right * (ndcX / xScale) + up * (ndcY / yScale));
}

Vec LightTerm(const Scene& scene, Vec normal, Vec towardsLight, Vec toEye, Vec diffuse,
              Vec ambient) {
  const double lambert = std::max(0.0, Dot(normal, towardsLight));
  const Vec half = Unit(toEye + towardsLight);
  const double highlight = std::pow(std::max(0.0, Dot(normal, half)), scene.power);
  return scene.ambient * ambient + scene.diffuse * diffuse * lambert +
         scene.specular * kWhite * highlight;
}

std::array<double, 3> ExpectedColour(const Scene& scene, const Hit& hit, Vec pointLight) {
  const Vec toEye = Unit(kEye - hit.point);
  Vec colour = scene.emissive;
  colour = colour + LightTerm(scene, hit.normal, kDirectionalTowardsLight, toEye,
                              kDirectionalDiffuse, kDirectionalAmbient);
  const Vec toLight = pointLight - hit.point;
  const double distance = std::sqrt(Dot(toLight, toLight));
  if (distance <= kPointRange) {
    const double attenuation = 1.0 / (kAttenuation[0] + kAttenuation[1] * distance +
                                      kAttenuation[2] * distance * distance);
    colour = colour + LightTerm(scene, hit.normal, Unit(toLight), toEye, kPointDiffuse, {0, 0, 0}) *
                          attenuation;
  }
  auto clamp = [](double value) { return std::clamp(value, 0.0, 1.0) * 255.0; };
  return {clamp(colour.x), clamp(colour.y), clamp(colour.z)};
}

Scene LoadScene() {
  shadekit::Model model;
  std::string error;
  EXPECT_TRUE(shadekit::LoadModelFile(std::string(BIN_DIR) + "/NormalBox.mqo", &model, &error))
      << error;
  Scene scene;
  const auto& low = model.boundsMin;
  const auto& high = model.boundsMax;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const Vec offset{-512.0 + 512.0 * column, 0, -512.0 + 512.0 * row};
      scene.boxes[row * 3 + column] = {Vec{low[0], low[1], low[2]} + offset,
                                       Vec{high[0], high[1], high[2]} + offset};
    }
  }
  EXPECT_EQ(model.materials.size(), 1u);
  if (!model.materials.empty()) {
    const shadekit::ModelMaterial& material = model.materials[0];
    const Vec colour{material.color[0], material.color[1], material.color[2]};
    scene.diffuse = colour * material.diffuse;
    scene.ambient = colour * material.ambient;
    scene.emissive = colour * material.emissive;
    scene.specular = Vec{1, 1, 1} * material.specular;
    scene.power = material.power;
  }
  return scene;
}

Image ReadFrame(const std::string& path) { return test_support::ReadPngImage(path); }

// The pixel hits the same face as all its neighbours two pixels around, so
// edge coverage and sub-pixel differences do not matter there.
bool IsInsideFace(const Scene& scene, int x, int y, const Hit& hit) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const auto other = Trace(scene, kEye, RayDirection(x + dx, y + dy));
      if (!other || other->box != hit.box || other->face != hit.face) return false;
    }
  }
  return true;
}

struct FaceStatistics {
  int pixels = 0;
  double red = 0, green = 0;
};

// Runs the demo until it has written the last capture asked for, then ends
// it with Escape; it must exit with 0.
void RunSceneUntilCaptured(DemoSession& demo, const DemoOptions& options, const char* lastCapture,
                           ChildOutcome* outcome) {
  std::string error;
  ASSERT_TRUE(demo.Start(options, &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture(lastCapture, 60s));
  ASSERT_TRUE(demo.HoldKey("Escape"));
  *outcome = demo.WaitForExit(5s);
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(outcome->exitStatus, 0);
}

class SceneCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DemoSession demo;
    ChildOutcome outcome;
    RunSceneUntilCaptured(demo, WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "1,157"}}),
                          "frame-157.png", &outcome);
    if (HasFatalFailure()) return;
    EXPECT_EQ(outcome.errors, "");
    frames_ = {ReadFrame(demo.CapturePath("frame-1.png")),
               ReadFrame(demo.CapturePath("frame-157.png"))};
  }
  static inline std::array<Image, 2> frames_;
};

// Compares a captured frame with the light model at probe pixels on every
// face kind the camera sees, and checks the background and the lights' colours.
void ExpectTheLightModelAtProbePixels(const Scene& scene, const Image& image, int frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  const Vec light = PointLightAtFrame(frame);
  int probes = 0, background = 0, strayBackground = 0;
  std::array<FaceStatistics, 6> faces;
  // Probes on a coarse grid: every face kind the camera sees, on every box.
  for (int y = 4; y < kHeight - 4; y += 12) {
    for (int x = 4; x < kWidth - 4; x += 12) {
      const auto hit = Trace(scene, kEye, RayDirection(x, y));
      const std::uint8_t* actual = image.Pixel(x, y);
      if (!hit) {
        ++background;
        strayBackground += std::max({actual[0], actual[1], actual[2]}) > 0;
        continue;
      }
      if (!IsInsideFace(scene, x, y, *hit)) continue;
      const auto expected = ExpectedColour(scene, *hit, light);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 3.0) << "pixel " << x << "," << y << " box " << hit->box
                                                 << " face " << hit->face << " channel " << c;
      }
      ++probes;
      faces[hit->face].pixels++;
      faces[hit->face].red += actual[0];
      faces[hit->face].green += actual[1];
    }
  }
  EXPECT_GE(probes, 6);
  EXPECT_GT(background, 100);
  EXPECT_EQ(strayBackground, 0) << "the background is not black";
  // +X faces (1) are lit green by the directional light; tops (3) red by the point light.
  ASSERT_GT(faces[1].pixels, 0);
  ASSERT_GT(faces[3].pixels, 0);
  EXPECT_GT(faces[1].green / faces[1].pixels, 150);
  EXPECT_GT(faces[3].red / faces[3].pixels, faces[3].green / faces[3].pixels);
}

TEST_F(SceneCapture, MatchesTheLightModelAtProbePixels) {
  const Scene scene = LoadScene();
  ExpectTheLightModelAtProbePixels(scene, frames_[0], 1);
  ExpectTheLightModelAtProbePixels(scene, frames_[1], 157);
}

// Each of MojoShader's GL profiles the driver can be told to use keeps
// Direct3D 9's results; one this device lacks is reported once and the
// driver's own choice draws instead.
struct ProfileCase {
  const char* name;
  const char* profile;
  bool available;
};

class SceneWithShaderProfile : public testing::TestWithParam<ProfileCase> {};

TEST_P(SceneWithShaderProfile, MatchesTheLightModelAtProbePixels) {
  DemoSession demo;
  ChildOutcome outcome;
  RunSceneUntilCaptured(demo,
                        WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "3"},
                                         {"SHADEKIT_SHADER_PROFILE", GetParam().profile}}),
                        "frame-3.png", &outcome);
  if (HasFatalFailure()) return;
  if (GetParam().available) {
    EXPECT_EQ(outcome.errors, "");
  } else {
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find(std::string("SHADEKIT_SHADER_PROFILE: ") + GetParam().profile),
              std::string::npos)
        << outcome.errors;
  }
  ExpectTheLightModelAtProbePixels(LoadScene(), ReadFrame(demo.CapturePath("frame-3.png")), 3);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SceneWithShaderProfile,
                         testing::Values(ProfileCase{"Glsl120", "glsl120", true},
                                         ProfileCase{"Glsl", "glsl", true},
                                         ProfileCase{"GlSpirv", "glspirv", true},
                                         ProfileCase{"Unknown", "hlsl9000", false},
                                         // MojoShader's ARB programs draw nothing here.
                                         ProfileCase{"Arb1", "arb1", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Where the red is brightest on the top faces, in box coordinates.
int BrightestTopBox(const Scene& scene, const Image& image) {
  int best = -1;
  double bestRed = -1;
  for (int y = 0; y < kHeight; y += 3) {
    for (int x = 0; x < kWidth; x += 3) {
      const auto hit = Trace(scene, kEye, RayDirection(x, y));
      if (!hit || hit->face != 3) continue;
      if (image.Pixel(x, y)[0] > bestRed) bestRed = image.Pixel(x, y)[0], best = hit->box;
    }
  }
  return best;
}

TEST_F(SceneCapture, RedIsBrightestNearestThePointLightAndMoves) {
  const Scene scene = LoadScene();
  const int frameNumbers[2] = {1, 157};
  int brightest[2];
  for (int f = 0; f < 2; ++f) {
    brightest[f] = BrightestTopBox(scene, frames_[f]);
    const Vec light = PointLightAtFrame(frameNumbers[f]);
    // The box under the light's circle position nearest to it.
    int nearest = -1;
    double nearestDistance = 1e300;
    for (int b = 0; b < 9; ++b) {
      const Vec centre = (scene.boxes[b].low + scene.boxes[b].high) * 0.5;
      const Vec apart = light - centre;
      if (Dot(apart, apart) < nearestDistance) nearestDistance = Dot(apart, apart), nearest = b;
    }
    EXPECT_EQ(brightest[f], nearest) << "frame " << frameNumbers[f];
  }
  // Half a turn later (157 frames at 0.02) the light is on the far side.
  EXPECT_NE(brightest[0], brightest[1]);
}

TEST(SceneWithoutModel, DrawsBlackFramesAndEndsOnEscape) {
  DemoSession demo;
  DemoOptions options = WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "1,20"}});
  options.missingAssets = {"NormalBox.mqo"};
  std::string error;
  ASSERT_TRUE(demo.Start(options, &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture("frame-20.png", 30s));
  ASSERT_TRUE(demo.HoldKey("Escape"));
  const ChildOutcome outcome = demo.WaitForExit(5s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_NE(outcome.errors.find("NormalBox.mqo"), std::string::npos) << outcome.errors;
  for (const char* name : {"frame-1.png", "frame-20.png"}) {
    const Image image = ReadFrame(demo.CapturePath(name));
    ASSERT_EQ(image.rgb.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
    EXPECT_EQ(std::count(image.rgb.begin(), image.rgb.end(), 0),
              static_cast<long>(image.rgb.size()))
        << name << " is not black";
  }
}

}  // namespace
}  // namespace test_support
