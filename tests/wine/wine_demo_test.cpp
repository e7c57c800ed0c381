// The Windows build of the demo (Win32 and Direct3D 9) run under Wine, each
// run on its own Xvfb display and driven like a user: keys held with xdotool,
// the mouse clicked, the window closed. Its screens are compared with what
// this build's OpenGL backend captures of the same screens.
//
// Wine reports a Windows exit code in the low 8 bits of the Linux exit
// status: -1 (0xFFFFFFFF) arrives as 255. Ending a window also takes Wine up
// to two seconds without a window manager (it waits for the X window to be
// withdrawn), so exits are given longer than in the OpenGL tests.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "chirality_probe.h"
#include "demo_session.h"
#include "fallback_endings.h"
#include "image/png_file.h"
#include "png_image.h"
#include "textured_corpus.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr auto kExitLimit = 10s;
constexpr int kWidth = 640, kHeight = 480;

const EnvironmentChanges kWineEnvironment = {
    {"WINEPREFIX", WINE_TEST_PREFIX},
    {"WINEDEBUG", "-all"},
    {"WINEDLLOVERRIDES", "mscoree,mshtml="},
};

DemoOptions UnderWine(EnvironmentChanges environment) {
  DemoOptions options = WithEnvironment(std::move(environment));
  options.environment.insert(kWineEnvironment.begin(), kWineEnvironment.end());
  options.binDirectory = WIN32_BIN_DIR;
  options.programName = "shader-demo.exe";
  options.launcher = {WINE_PROGRAM};
  return options;
}

// Ends what Wine still runs in the prefix (its server, the desktop process
// tied to this test's display) once the test is over. Declared before the
// sessions, so it runs after their displays are gone.
struct WineProcessesEnd {
  ~WineProcessesEnd() {
    RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, kWineEnvironment);
    RunCommand({WINESERVER_PROGRAM, "-w"}, 20s, kWineEnvironment);
  }
};

Image ReadCapture(const std::string& path) { return test_support::ReadPngImage(path); }

int PixelDifference(const std::uint8_t* p, const std::uint8_t* q) {
  return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

int ChannelDifference(const Image& a, const Image& b, int x, int y) {
  return PixelDifference(a.Pixel(x, y), b.Pixel(x, y));
}

struct Agreement {
  double shareWithinTolerance = 0;
  int largestDifference = 0;
};

Agreement Compare(const Image& a, const Image& b, int tolerance) {
  Agreement agreement;
  if (a.width != b.width || a.height != b.height || a.width == 0) return {0, 255};
  long within = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const int difference = ChannelDifference(a, b, x, y);
      within += difference <= tolerance;
      agreement.largestDifference = std::max(agreement.largestDifference, difference);
    }
  }
  agreement.shareWithinTolerance =
      static_cast<double>(within) / (static_cast<double>(a.width) * a.height);
  return agreement;
}

// Pixels whose darkest channel is above the level: white ones at 200, any
// colour but black at 0.
int CountPixelsAbove(const Image& image, int level) {
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.Pixel(x, y);
      count += (level == 0 ? std::max({pixel[0], pixel[1], pixel[2]})
                           : std::min({pixel[0], pixel[1], pixel[2]})) > level;
    }
  }
  return count;
}

// Runs a session to a capture and ends it with a held key.
struct CapturedRun {
  std::map<std::string, Image> captures;
  ChildOutcome outcome;
};

void CaptureAndEnd(const DemoOptions& options, const std::vector<std::string>& names,
                   const std::string& key, CapturedRun* run) {
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(options, &error)) << error;
  ASSERT_NE(demo.WaitForWindow(30s), 0u);
  for (const std::string& name : names) {
    ASSERT_TRUE(demo.WaitForCapture(name, 60s)) << name;
    run->captures[name] = ReadCapture(demo.CapturePath(name));
  }
  ASSERT_TRUE(demo.HoldKey(key));
  run->outcome = demo.WaitForExit(kExitLimit);
}

// ---- The fallback screen -----------------------------------------------------

TEST(WineFallbackScreen, ShowsWhatTheOpenGlBackendShowsAndEndsOnAHeldKey) {
  const WineProcessesEnd wineEnd;
  CapturedRun openGl;
  CaptureAndEnd(WithEnvironment({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), {"front.png"}, "a",
                &openGl);
  ASSERT_TRUE(openGl.outcome.finished);

  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(UnderWine({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(30s), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 30s));
  const Image front = ReadCapture(demo.CapturePath("front.png"));
  ASSERT_EQ(front.width, kWidth);
  ASSERT_EQ(front.height, kHeight);
  EXPECT_GT(CountPixelsAbove(front, 200), 400) << "no white message on the front screen";
  // GDI's glyphs have 65 grey levels where FreeType's have 256; layout and
  // shapes are the same.
  const Agreement withOpenGl = Compare(front, openGl.captures["front.png"], 8);
  EXPECT_EQ(withOpenGl.shareWithinTolerance, 1.0)
      << "largest difference " << withOpenGl.largestDifference;

  // What the window shows on the X display is the front screen (within a
  // second: Wine presents from a thread of its own).
  std::this_thread::sleep_for(1s);
  Image shown;
  ASSERT_TRUE(demo.CaptureWindow(&shown));
  ASSERT_EQ(shown.width, kWidth);
  ASSERT_EQ(shown.height, kHeight);
  EXPECT_EQ(Compare(shown, front, 0).largestDifference, 0);

  ASSERT_TRUE(demo.HoldKey("a"));
  const ChildOutcome outcome = demo.WaitForExit(kExitLimit);
  ASSERT_TRUE(outcome.finished) << "still waiting after the key";
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
}

using Ending = FallbackEnding;

struct FallbackEndingCase {
  const char* name;
  Ending ending;
};

class WineFallbackEnding : public testing::TestWithParam<FallbackEndingCase> {};

TEST_P(WineFallbackEnding, EndsTheWaitWithExitCode0) {
  const WineProcessesEnd wineEnd;
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(UnderWine({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(30s), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 30s));
  EndFallbackWait(demo, GetParam().ending, 1s);
  if (HasFatalFailure()) return;
  const ChildOutcome outcome = demo.WaitForExit(kExitLimit);
  ASSERT_TRUE(outcome.finished) << "still waiting after the input";
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WineFallbackEnding,
    testing::Values(FallbackEndingCase{"CapsLockAloneDoesNot", Ending::KeyAfterCapsLock},
                    FallbackEndingCase{"MouseClickOverWindow", Ending::MouseClick},
                    FallbackEndingCase{"WindowClose", Ending::WindowClose}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Wine leaves a window's caption and frame to the window manager, which Xvfb
// lacks; while this lives, Wine draws them itself, inside the X window.
struct WineDrawsWindowFrames {
  WineDrawsWindowFrames() { Set({"add", kKey, "/v", "Decorated", "/d", "N", "/f"}); }
  ~WineDrawsWindowFrames() { Set({"delete", kKey, "/v", "Decorated", "/f"}); }
  static void Set(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {WINE_PROGRAM, "reg"});
    const ChildOutcome outcome = RunCommand(arguments, 60s, kWineEnvironment);
    EXPECT_TRUE(outcome.finished && outcome.exitStatus == 0)
        << "wine reg " << arguments[2] << ": " << outcome.errors;
    // The server started without a display would keep the demo off this
    // test's display.
    WineProcessesEnd();
  }
  static constexpr const char* kKey = "HKCU\\Software\\Wine\\X11 Driver";
};

TEST(WineFallbackScreen, PressesOnTheCaptionAndFrameAreNoKeyButOneOverTheClientAreaIs) {
  const WineProcessesEnd wineEnd;
  const WineDrawsWindowFrames frames;
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(UnderWine({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(30s), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 30s));
  WindowArea area;
  ASSERT_TRUE(FindWindowArea(demo.Display().Name(), demo.Window(), &area));
  // The caption and frame around the 640 x 480 client area.
  const int frameWidth = (area.width - kWidth) / 2;
  const int captionBottom = area.height - kHeight - frameWidth;
  ASSERT_GT(captionBottom, 4) << "no caption drawn: " << area.width << " x " << area.height;

  const struct {
    const char* where;
    int x, y;
  } outside[] = {{"the left frame", frameWidth / 2, area.height / 2},
                 {"the caption", area.width / 2, captionBottom / 2}};
  for (const auto& press : outside) {
    ASSERT_TRUE(demo.HoldMouseButton(press.x, press.y, 700ms));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(demo.Running()) << "a press held on " << press.where << " ended the wait";
  }

  ASSERT_TRUE(demo.ClickMouse(frameWidth + kWidth / 2, captionBottom + kHeight / 2));
  const ChildOutcome outcome = demo.WaitForExit(kExitLimit);
  ASSERT_TRUE(outcome.finished) << "a click over the client area did not end the wait";
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
}

// ---- The scene -----------------------------------------------------------------

const std::vector<std::string> kComparedFrames = {"frame-1.png", "frame-157.png"};

class WineScene : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const WineProcessesEnd wineEnd;
    const EnvironmentChanges capture = {{"SHADEKIT_CAPTURE_FRAMES", "1,157"}};
    CaptureAndEnd(WithEnvironment(capture), kComparedFrames, "Escape", &openGl_);
    CaptureAndEnd(UnderWine(capture), kComparedFrames, "Escape", &direct3d_);
  }
  void SetUp() override {
    for (const CapturedRun* run : {&openGl_, &direct3d_}) {
      for (const std::string& name : kComparedFrames) {
        ASSERT_EQ(run->captures.count(name), 1u) << name << " was not captured";
        ASSERT_EQ(run->captures.at(name).width, kWidth);
        ASSERT_EQ(run->captures.at(name).height, kHeight);
      }
    }
  }
  static inline CapturedRun openGl_;
  static inline CapturedRun direct3d_;
};

TEST_F(WineScene, EscapeEndsItWithExitCode0) {
  ASSERT_TRUE(direct3d_.outcome.finished) << "still running after Escape";
  EXPECT_EQ(direct3d_.outcome.exitStatus, 0);
  EXPECT_EQ(direct3d_.outcome.errors, "");
}

// The installed Windows program started from a folder without its three
// files reads those of the installed data.
TEST_F(WineScene, InstalledAndStartedElsewhereItReadsTheInstalledFiles) {
  const WineProcessesEnd wineEnd;
  DemoOptions options = UnderWine({{"SHADEKIT_CAPTURE_FRAMES", "1"}});
  options.binDirectory = std::string(WIN32_BIN_DIR) + "/../install/bin";
  options.assets = {};
  CapturedRun run;
  CaptureAndEnd(options, {"frame-1.png"}, "Escape", &run);
  ASSERT_TRUE(run.outcome.finished);
  EXPECT_EQ(run.outcome.errors, "");
  ASSERT_EQ(run.captures.count("frame-1.png"), 1u);
  EXPECT_EQ(
      Compare(run.captures.at("frame-1.png"), direct3d_.captures.at("frame-1.png"), 0)
          .largestDifference,
      0);
}

// Direct3D 9 samples pixels at whole coordinates and OpenGL at half ones,
// so box edges may fall on neighbouring pixels; they are under 1 %.
TEST_F(WineScene, FramesAgreeWithTheOpenGlBackend) {
  for (const std::string& name : kComparedFrames) {
    const Agreement agreement = Compare(direct3d_.captures.at(name), openGl_.captures.at(name), 4);
    EXPECT_GE(agreement.shareWithinTolerance, 0.99) << name;
    std::printf("%s: %.3f %% of pixels within 4/255 of the OpenGL backend's\n", name.c_str(),
                100.0 * agreement.shareWithinTolerance);
    // Two black frames would agree too: the boxes cover a good part of it.
    EXPECT_GT(CountPixelsAbove(direct3d_.captures.at(name), 0), kWidth * kHeight / 10) << name;
  }
}

// Pixels well inside a face, where the colour changes by at most a couple of
// levels over a few pixels: the two backends must light them alike.
std::vector<std::pair<int, int>> InteriorFacePixels(const Image& image) {
  std::vector<std::pair<int, int>> pixels;
  constexpr int kReach = 3;
  for (int y = 20; y < kHeight - 20; y += 20) {
    for (int x = 20; x < kWidth - 20; x += 20) {
      const std::uint8_t* centre = image.Pixel(x, y);
      bool smooth = std::max({centre[0], centre[1], centre[2]}) > 40;
      for (int dy = -kReach; dy <= kReach && smooth; ++dy) {
        for (int dx = -kReach; dx <= kReach && smooth; ++dx) {
          smooth = PixelDifference(centre, image.Pixel(x + dx, y + dy)) <= 3;
        }
      }
      if (smooth) pixels.emplace_back(x, y);
    }
  }
  return pixels;
}

TEST_F(WineScene, InteriorFacePixelsHaveTheSameColours) {
  for (const std::string& name : kComparedFrames) {
    SCOPED_TRACE(name);
    const Image& reference = openGl_.captures.at(name);
    const Image& actual = direct3d_.captures.at(name);
    const auto probes = InteriorFacePixels(reference);
    EXPECT_GE(probes.size(), 20u);
    int red = 0, green = 0;
    for (const auto& [x, y] : probes) {
      EXPECT_LE(ChannelDifference(actual, reference, x, y), 2) << "pixel " << x << "," << y;
      red += actual.Pixel(x, y)[0] > 60;
      green += actual.Pixel(x, y)[1] > 60;
    }
    // Both lights reach the probed faces: the red point light and the green
    // directional one.
    EXPECT_GT(red, 0);
    EXPECT_GT(green, 0);
  }
}

TEST_F(WineScene, TheLightHasMovedBetweenTheFrames) {
  const Agreement firstToLast =
      Compare(direct3d_.captures.at("frame-1.png"), direct3d_.captures.at("frame-157.png"), 4);
  EXPECT_LT(firstToLast.shareWithinTolerance, 0.95);
}

// ---- A shader model 3 pair, through shader-preview ----------------------------

// The box flattened onto z = 0 in the middle of the screen (unless turned
// or scaled otherwise), through a vs_3_0 and ps_3_0 pair whose three
// varyings sit in different registers in the two stages, each carrying one
// colour channel from the program's constants.
const std::vector<std::string> kFlattened = {"--scale", "1,1,0.001"};

DemoOptions PreviewOptions(DemoOptions options, const char* programName, const char* pixelShader,
                           const std::vector<std::string>& transform) {
  options.programName = programName;
  options.arguments = {"--frames",          "2",
                       "--vertex-constant", "128=0.25,0,0,0",
                       "--vertex-constant", "129=0,0.5,0,0",
                       "--vertex-constant", "130=0,0,0.75,1"};
  options.arguments.insert(options.arguments.end(), transform.begin(), transform.end());
  options.arguments.insert(options.arguments.end(),
                           {"NormalBox.mqo", "sm3_varyings.vso", pixelShader});
  options.assets = {"NormalBox.mqo"};
  for (const char* shader : {"sm3_varyings.vso", pixelShader}) {
    options.copiedFiles[shader] = std::string(TEST_SHADERS_DIR) + "/" + shader;
  }
  return options;
}

void RunPreview(const DemoOptions& options, CapturedRun* run) {
  DemoSession preview;
  std::string error;
  ASSERT_TRUE(preview.Start(options, &error)) << error;
  run->outcome = preview.WaitForExit(60s);
  if (preview.WaitForCapture("frame-1.png", 1s)) {
    run->captures["frame-1.png"] = ReadCapture(preview.CapturePath("frame-1.png"));
  }
}

class WineShaderModel3 : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(WIN32_BIN_DIR) + "/shader-preview.exe")) {
      GTEST_SKIP()
          << "the Windows build has no shader-preview.exe; scripts/build-win32.sh makes it";
    }
  }
  static DemoOptions OpenGl(const char* pixelShader,
                            const std::vector<std::string>& transform = kFlattened) {
    return PreviewOptions(WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "1"}}), "shader-preview",
                          pixelShader, transform);
  }
  static DemoOptions Direct3D(const char* pixelShader,
                              const std::vector<std::string>& transform = kFlattened) {
    return PreviewOptions(UnderWine({{"SHADEKIT_CAPTURE_FRAMES", "1"}}), "shader-preview.exe",
                          pixelShader, transform);
  }
};

TEST_F(WineShaderModel3, DrawsAPairWithVaryingsAsTheOpenGlBackendDoes) {
  const WineProcessesEnd wineEnd;
  CapturedRun openGl, direct3d;
  RunPreview(OpenGl("sm3_varyings.pso"), &openGl);
  RunPreview(Direct3D("sm3_varyings.pso"), &direct3d);
  for (const CapturedRun* run : {&openGl, &direct3d}) {
    const bool isOpenGl = run == &openGl;
    SCOPED_TRACE(isOpenGl ? "OpenGL" : "Direct3D 9");
    ASSERT_TRUE(run->outcome.finished);
    EXPECT_EQ(run->outcome.exitStatus, 0) << run->outcome.errors;
    EXPECT_EQ(run->outcome.errors, "");
    ASSERT_EQ(run->captures.count("frame-1.png"), 1u);
    const Image& frame = run->captures.at("frame-1.png");
    ASSERT_EQ(frame.width, kWidth);
    const std::uint8_t* centre = frame.Pixel(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(centre[0], 64, 2);
    EXPECT_NEAR(centre[1], 128, 2);
    EXPECT_NEAR(centre[2], 191, 2);
    EXPECT_NEAR(CountPixelsAbove(frame, 0), 200 * 200, 200 * 4) << "the 200 x 200 square alone";
  }
  const Agreement agreement =
      Compare(direct3d.captures.at("frame-1.png"), openGl.captures.at("frame-1.png"), 4);
  EXPECT_GE(agreement.shareWithinTolerance, 0.99);
  std::printf("shader model 3 pair: %.3f %% of pixels within 4/255 of the OpenGL backend's\n",
              100.0 * agreement.shareWithinTolerance);
}

// A bar 300 x 40 turned 30 degrees about Z: Direct3D's rotation takes +X
// towards +Y, so its right end rises.
TEST_F(WineShaderModel3, TurnsAndScalesAsTheOpenGlBackendDoes) {
  const WineProcessesEnd wineEnd;
  const std::vector<std::string> turned = {"--scale", "1.5,0.2,0.001", "--rotation",
                                           "0,0,0.5235988"};
  CapturedRun openGl, direct3d;
  RunPreview(OpenGl("sm3_varyings.pso", turned), &openGl);
  RunPreview(Direct3D("sm3_varyings.pso", turned), &direct3d);
  for (const CapturedRun* run : {&openGl, &direct3d}) {
    SCOPED_TRACE(run == &openGl ? "OpenGL" : "Direct3D 9");
    ASSERT_EQ(run->captures.count("frame-1.png"), 1u) << run->outcome.errors;
    const Image& frame = run->captures.at("frame-1.png");
    ASSERT_EQ(frame.width, kWidth);
    // 130 pixels along the bar from the middle, and the same below the axis.
    const int along = 113, across = 65;
    EXPECT_GT(frame.Pixel(kWidth / 2 + along, kHeight / 2 - across)[1], 100)
        << "the right end, raised";
    EXPECT_GT(frame.Pixel(kWidth / 2 - along, kHeight / 2 + across)[1], 100)
        << "the left end, lowered";
    EXPECT_EQ(frame.Pixel(kWidth / 2 + along, kHeight / 2 + across)[1], 0);
    EXPECT_EQ(frame.Pixel(kWidth / 2 - along, kHeight / 2 - across)[1], 0);
  }
  const Agreement agreement =
      Compare(direct3d.captures.at("frame-1.png"), openGl.captures.at("frame-1.png"), 4);
  EXPECT_GE(agreement.shareWithinTolerance, 0.99);
}

TEST_F(WineShaderModel3, APairThatCannotRunTogetherEndsWithOneLine) {
  const WineProcessesEnd wineEnd;
  CapturedRun direct3d;
  RunPreview(Direct3D("sm3_unwritten_varying.pso"), &direct3d);
  ASSERT_TRUE(direct3d.outcome.finished);
  EXPECT_EQ(direct3d.outcome.exitStatus, 1);
  EXPECT_EQ(std::count(direct3d.outcome.errors.begin(), direct3d.outcome.errors.end(), '\n'), 1)
      << direct3d.outcome.errors;
  EXPECT_EQ(direct3d.outcome.errors.rfind(
                "DrawModel: sm3_varyings.vso and sm3_unwritten_varying.pso cannot be "
                "drawn together: the pixel shader reads texcoord5 (v0)",
                0),
            0u)
      << direct3d.outcome.errors;
}

// ---- The chirality probe, through shader-preview -----------------------------

// A model written as the modeller writes faces, under the default camera on
// both backends: the F on its texture reads right, its +X marker is on the
// right, what faces the camera is drawn and what faces away is culled.
TEST_F(WineShaderModel3, TheChiralityProbeReadsAsInTheModellersFrontViewOnBothBackends) {
  const WineProcessesEnd wineEnd;
  const auto probeOptions = [](DemoOptions options, const char* programName) {
    options.programName = programName;
    options.arguments = {"--frames", "2", "chirality_probe.mqo", "textured_emissive.vso",
                         "textured_emissive.pso"};
    options.assets = {};
    for (const char* file : {"chirality_probe.mqo", "letter-f.png"}) {
      options.copiedFiles[file] = std::string(FIXTURES_DIR) + "/chirality/" + file;
    }
    for (const char* shader : {"textured_emissive.vso", "textured_emissive.pso"}) {
      options.copiedFiles[shader] = std::string(TEST_SHADERS_DIR) + "/" + shader;
    }
    return options;
  };
  const EnvironmentChanges capture = {{"SHADEKIT_CAPTURE_FRAMES", "1"}};
  CapturedRun openGl, direct3d;
  RunPreview(probeOptions(WithEnvironment(capture), "shader-preview"), &openGl);
  RunPreview(probeOptions(UnderWine(capture), "shader-preview.exe"), &direct3d);
  for (const CapturedRun* run : {&openGl, &direct3d}) {
    SCOPED_TRACE(run == &openGl ? "OpenGL" : "Direct3D 9");
    EXPECT_EQ(run->outcome.exitStatus, 0) << run->outcome.errors;
    EXPECT_EQ(run->outcome.errors, "");
    ASSERT_EQ(run->captures.count("frame-1.png"), 1u);
    ExpectChiralityProbeSeenFromTheFront(run->captures.at("frame-1.png"));
  }
  const Agreement agreement =
      Compare(direct3d.captures.at("frame-1.png"), openGl.captures.at("frame-1.png"), 4);
  EXPECT_GE(agreement.shareWithinTolerance, 0.99);
}

// ---- Text below the baseline ------------------------------------------------

// model-viewer names its file in the top-left corner. Hinting rounds
// IPAGothic's underscore at 16 pixels away, in FreeType and in Wine's GDI
// alike; both must draw it: "a_b_c.mqo" and "a b c.mqo" differ there.
TEST(WineText, UnderscoresAreDrawnOnBothBackends) {
  if (!std::filesystem::exists(std::string(WIN32_BIN_DIR) + "/model-viewer.exe")) {
    GTEST_SKIP() << "the Windows build has no model-viewer.exe";
  }
  const WineProcessesEnd wineEnd;
  const EnvironmentChanges capture = {{"SHADEKIT_CAPTURE_FRAMES", "3"}};
  for (const bool direct3d : {false, true}) {
    SCOPED_TRACE(direct3d ? "Direct3D 9" : "OpenGL");
    Image corners[2];
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "a_b_c.mqo" : "a b c.mqo";
      DemoOptions options = direct3d ? UnderWine(capture) : WithEnvironment(capture);
      options.programName = direct3d ? "model-viewer.exe" : "model-viewer";
      options.assets = {};
      options.copiedFiles[name] =
          std::string(direct3d ? WIN32_BIN_DIR : BIN_DIR) + "/NormalBox.mqo";
      options.arguments = {name};
      CapturedRun run;
      CaptureAndEnd(options, {"frame-3.png"}, "Escape", &run);
      ASSERT_EQ(run.captures.count("frame-3.png"), 1u) << run.outcome.errors;
      const Image& frame = run.captures.at("frame-3.png");
      ASSERT_EQ(frame.width, kWidth);
      corners[i].width = kWidth;
      corners[i].height = 40;  // the file's name on the first line
      corners[i].rgb.assign(frame.rgb.begin(), frame.rgb.begin() + 40 * kWidth * 3);
    }
    const Agreement agreement = Compare(corners[0], corners[1], 64);
    const double differing = (1 - agreement.shareWithinTolerance) * kWidth * 40;
    EXPECT_GE(differing, 10) << "two underscores of about 8 pixels each";
    EXPECT_LE(differing, 40) << "the names differ in those two cells alone";
  }
}

// ---- Start-up failure -------------------------------------------------------

// ---- A textured model ------------------------------------------------------------

// model-viewer on a model of the textured corpus, still, on both backends:
// the textures decode, mipmap and sample alike. The two lines of text in the
// top-left corner come from different rasterisers (FreeType, GDI) and are
// left out of the comparison.
class WineTexturedModel : public testing::TestWithParam<const char*> {};

TEST_P(WineTexturedModel, DrawsAsTheOpenGlBackendDraws) {
  const std::string folder = std::string(CORPUS_DIR) + "/textured";
  const std::string model = folder + "/" + GetParam();
  if (!std::filesystem::exists(model))
    GTEST_SKIP() << "no textured corpus: " << model << " is absent";
  if (!std::filesystem::exists(std::string(WIN32_BIN_DIR) + "/model-viewer.exe")) {
    GTEST_SKIP() << "the Windows build has no model-viewer.exe";
  }
  const WineProcessesEnd wineEnd;
  const EnvironmentChanges capture = {{"SHADEKIT_CAPTURE_FRAMES", "3"}};
  DemoOptions openGlOptions = WithEnvironment(capture);
  openGlOptions.programName = "model-viewer";
  openGlOptions.arguments = {model};
  DemoOptions direct3dOptions = UnderWine(capture);
  direct3dOptions.programName = "model-viewer.exe";
  direct3dOptions.arguments = {"Z:" + model};  // Wine's drive Z: is the Linux root
  CapturedRun openGl, direct3d;
  CaptureAndEnd(openGlOptions, {"frame-3.png"}, "Escape", &openGl);
  CaptureAndEnd(direct3dOptions, {"frame-3.png"}, "Escape", &direct3d);
  ASSERT_EQ(openGl.captures.count("frame-3.png"), 1u);
  ASSERT_EQ(direct3d.captures.count("frame-3.png"), 1u);
  // Both say what the model should make them say, in the same words, of
  // the path each was given; Windows ends its lines with CR LF.
  EXPECT_EQ(openGl.outcome.errors, TexturedCorpusErrors(folder, GetParam()));
  std::string direct3dErrors = direct3d.outcome.errors;
  std::erase(direct3dErrors, '\r');
  EXPECT_EQ(direct3dErrors, TexturedCorpusErrors("Z:" + folder, GetParam()));
  constexpr int kTextRows = 48;
  Image below[2];
  const Image* frames[] = {&openGl.captures.at("frame-3.png"),
                           &direct3d.captures.at("frame-3.png")};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(frames[i]->width, kWidth);
    ASSERT_EQ(frames[i]->height, kHeight);
    below[i].width = kWidth;
    below[i].height = kHeight - kTextRows;
    below[i].rgb.assign(frames[i]->rgb.begin() + kTextRows * kWidth * 3, frames[i]->rgb.end());
  }
  const Agreement agreement = Compare(below[1], below[0], 4);
  std::printf(
      "%s: %.3f %% of pixels within 4/255 of the OpenGL backend's (largest difference %d)\n",
      GetParam(), 100 * agreement.shareWithinTolerance, agreement.largestDifference);
  EXPECT_GE(agreement.shareWithinTolerance, 0.99);
  // Both drew the model, and not as a blank screen.
  EXPECT_GT(CountPixelsAbove(below[0], 0), 5000);
}

INSTANTIATE_TEST_SUITE_P(Corpus, WineTexturedModel,
                         testing::Values("lsbattle-cube.mqo", "vastspace-destroyer.mqo",
                                         "lsbattle-Phoenix.mqo"),
                         [](const auto& testInfo) {
                           std::string name = testInfo.param;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(WineStartUp, WithoutADisplayExitsWithMinusOneAndOneLine) {
  const WineProcessesEnd wineEnd;
  EnvironmentChanges environment = kWineEnvironment;
  environment["DISPLAY"] = std::nullopt;
  environment["WAYLAND_DISPLAY"] = std::nullopt;
  const ChildOutcome outcome =
      RunCommand({WINE_PROGRAM, std::string(WIN32_BIN_DIR) + "/shader-demo.exe"}, 60s, environment,
                 WIN32_BIN_DIR);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 255) << "-1 from WinMain";
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
  EXPECT_EQ(outcome.errors.rfind("InitializeLibrary: cannot open the window", 0), 0u)
      << outcome.errors;
}

}  // namespace
}  // namespace test_support
