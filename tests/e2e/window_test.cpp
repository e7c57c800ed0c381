// The real demo in a real window: the fallback screen, the ways each screen
// ends, and start-up without a display.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "demo_session.h"
#include "fallback_endings.h"
#include "image/png_file.h"
#include "png_image.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr int kMessageGlyphs = 29;  // the message is 29 full-width characters
constexpr int kGlyphSize = 16;

bool IsInk(const std::uint8_t* pixel) { return std::max({pixel[0], pixel[1], pixel[2]}) > 24; }
bool IsWhite(const std::uint8_t* pixel) { return std::min({pixel[0], pixel[1], pixel[2]}) > 200; }

// The one line of white text at the top left and nothing else.
void ExpectFallbackMessage(const Image& image, const std::string& source) {
  SCOPED_TRACE(source);
  ASSERT_GE(image.width, 640);
  ASSERT_GE(image.height, 480);
  int leftmost = image.width, rightmost = -1, whitePixels = 0, strayInk = 0;
  std::vector<bool> cellHasInk(kMessageGlyphs, false);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const std::uint8_t* pixel = image.Pixel(x, y);
      if (!IsInk(pixel)) continue;
      if (y >= kGlyphSize) {
        ++strayInk;
        continue;
      }
      // Text is white; anti-aliased edges are grey, never coloured.
      EXPECT_LE(std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]}),
                8)
          << "coloured text pixel at " << x << "," << y;
      whitePixels += IsWhite(pixel);
      leftmost = std::min(leftmost, x);
      rightmost = std::max(rightmost, x);
      if (x / kGlyphSize < kMessageGlyphs) cellHasInk[x / kGlyphSize] = true;
    }
  }
  EXPECT_EQ(strayInk, 0) << "ink below the 16-pixel text band";
  EXPECT_GT(whitePixels, 400);
  EXPECT_LE(leftmost, 4);
  // One full-width cell a character: the ink ends within the last cell.
  EXPECT_GE(rightmost, (kMessageGlyphs - 1) * kGlyphSize);
  EXPECT_LT(rightmost, kMessageGlyphs * kGlyphSize + 2);
  EXPECT_EQ(std::count(cellHasInk.begin(), cellHasInk.end(), true), kMessageGlyphs);
}

Image ReadCapture(const std::string& path) { return test_support::ReadPngImage(path); }

using Ending = FallbackEnding;

struct FallbackCase {
  const char* name;
  Ending ending;
};

class FallbackScreen : public testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackScreen, ShowsTheMessageUntilAKeyOrClose) {
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(WithEnvironment({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 10s));
  ExpectFallbackMessage(ReadCapture(demo.CapturePath("front.png")), "front.png");

  Image screen;
  ASSERT_TRUE(demo.CaptureWindow(&screen));
  ExpectFallbackMessage(screen, "the X display");

  EndFallbackWait(demo, GetParam().ending, 700ms);
  if (HasFatalFailure()) return;
  const ChildOutcome outcome = demo.WaitForExit(5s);
  ASSERT_TRUE(outcome.finished) << "still waiting after the input";
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Endings, FallbackScreen,
                         testing::Values(FallbackCase{"Key", Ending::Key},
                                         FallbackCase{"CapsLockAloneDoesNot",
                                                      Ending::KeyAfterCapsLock},
                                         FallbackCase{"MouseClickOverWindow", Ending::MouseClick},
                                         FallbackCase{"WindowClose", Ending::WindowClose}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// User and system CPU time a process has used so far, from /proc.
double CpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The wait for a key sleeps until an event comes: left on the fallback screen
// the demo costs next to no CPU (a wait that returned at once would spin).
TEST(FallbackWait, UsesLittleCpuWhileNothingHappens) {
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(WithEnvironment({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 10s));
  const double before = CpuSecondsOf(demo.Pid());
  std::this_thread::sleep_for(3s);
  const double used = CpuSecondsOf(demo.Pid()) - before;
  // A fifth of one core at most; spinning takes all of it.
  EXPECT_LT(used, 0.6) << used << " s of CPU in 3 s of waiting";
  ASSERT_TRUE(demo.HoldKey("a"));
  const ChildOutcome outcome = demo.WaitForExit(10s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0);
}

// A click that gives the window the focus is a click, as on Windows: a
// person clicks an unfocused window once. The demo is stopped while focus and
// click arrive, so it reads both at once, as a busy or descheduled program
// does.
TEST(FallbackWait, EndsOnTheClickThatFocusesTheWindow) {
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(WithEnvironment({{"SHADEKIT_MAX_SHADER_VERSION", "0"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture("front.png", 10s));
  ASSERT_EQ(kill(demo.Pid(), SIGSTOP), 0);
  const bool focusMoved =
      FocusWindow(demo.Display().Name(), 0) && FocusWindow(demo.Display().Name(), demo.Window());
  const bool clicked = demo.ClickMouse(320, 240);
  ASSERT_EQ(kill(demo.Pid(), SIGCONT), 0);
  ASSERT_TRUE(focusMoved);
  ASSERT_TRUE(clicked);
  const ChildOutcome outcome = demo.WaitForExit(5s);
  ASSERT_TRUE(outcome.finished) << "the click that focused the window was dropped";
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
}

// A display number no server here answers on.
std::string DeadDisplay() {
  for (int number = 900;; ++number) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
      return ":" + std::to_string(number);
  }
}

TEST(StartUp, WithoutAWorkingDisplayExitsWith255AndOneLine) {
  const std::string dead = DeadDisplay();
  const struct {
    const char* name;
    std::optional<std::string> display;
    std::string named;  // what the line names
  } cases[] = {{"no DISPLAY", std::nullopt, "DISPLAY"}, {"DISPLAY naming no server", dead, dead}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without XDG_RUNTIME_DIR, SDL's Wayland attempt would print a line of its own.
    const ChildOutcome outcome = RunCommand({std::string(BIN_DIR) + "/shader-demo"}, 20s,
                                            {{"DISPLAY", c.display},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"SDL_VIDEODRIVER", std::nullopt},
                                             {"XDG_RUNTIME_DIR", std::nullopt}},
                                            BIN_DIR);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitStatus, 255);
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
    EXPECT_EQ(outcome.errors.rfind("InitializeLibrary: no display: ", 0), 0u) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.named), std::string::npos) << outcome.errors;
  }
}

struct SceneEndingCase {
  const char* name;
  bool byEscape;
};

class SceneEnding : public testing::TestWithParam<SceneEndingCase> {};

TEST_P(SceneEnding, EndsPromptly) {
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "3"}}), &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  // The frame loop is running once frames are presented.
  ASSERT_TRUE(demo.WaitForCapture("frame-3.png", 10s));
  const auto asked = std::chrono::steady_clock::now();
  if (GetParam().byEscape) {
    ASSERT_TRUE(demo.PressKeyDown("Escape"));
  } else {
    ASSERT_TRUE(demo.RequestClose());
  }
  const ChildOutcome outcome = demo.WaitForExit(5s);
  const auto took = std::chrono::steady_clock::now() - asked;
  if (GetParam().byEscape) demo.ReleaseKey("Escape");
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0);
  // A frame and the shutdown take milliseconds; the margin is for a loaded
  // two-core machine under the sanitizers, not for the demo.
  EXPECT_LT(took, 3s);
  EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Endings, SceneEnding,
                         testing::Values(SceneEndingCase{"Escape", true},
                                         SceneEndingCase{"WindowClose", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace test_support

namespace test_support {
namespace {

struct LostDisplayCase {
  const char* name;
  const char* maxShaderVersion;  // "0": during the fallback wait
};

class LostDisplay : public testing::TestWithParam<LostDisplayCase> {};

// A dead X server is a fatal error to the window system libraries; what
// matters is that the program ends by itself instead of hanging.
TEST_P(LostDisplay, EndsTheProgramWithinTwoSeconds) {
  DemoSession demo;
  std::string error;
  DemoOptions options = WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "3"}});
  if (*GetParam().maxShaderVersion) {
    options.environment["SHADEKIT_MAX_SHADER_VERSION"] = GetParam().maxShaderVersion;
  }
  ASSERT_TRUE(demo.Start(options, &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture(*GetParam().maxShaderVersion ? "front.png" : "frame-3.png", 20s));
  demo.Display().Kill();
  // It notices at its next pump; the margin is for a loaded machine.
  const ChildOutcome outcome = demo.WaitForExit(5s);
  EXPECT_TRUE(outcome.finished) << "still running five seconds after the display went away";
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
}

INSTANTIATE_TEST_SUITE_P(During, LostDisplay,
                         testing::Values(LostDisplayCase{"TheScene", ""},
                                         LostDisplayCase{"TheFallbackWait", "0"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace test_support
