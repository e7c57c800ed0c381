// model-viewer.exe on Win32 and Direct3D 9 under Wine, driven as its OpenGL
// build is: a drag turns the view, the wheel zooms, F12 saves the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "demo_session.h"
#include "image/png_file.h"
#include "viewer_pictures.h"
#include "x11_display.h"

namespace {

using namespace std::chrono_literals;
using test_support::DemoOptions;
using test_support::DemoSession;
using test_support::Image;
using test_support::LitArea;
using test_support::MeasureLit;

// F12, then the file the viewer names on its output (its count-th name).
Image ScreenShot(DemoSession& viewer, int count) {
  std::this_thread::sleep_for(500ms);  // frames of the last input drawn
  EXPECT_TRUE(viewer.HoldKey("F12"));
  std::string printed;
  for (int attempt = 0; attempt < 100 && std::count(printed.begin(), printed.end(), '\n') < count;
       ++attempt) {
    std::this_thread::sleep_for(100ms);
    printed = viewer.CurrentOutput();
  }
  Image image;
  std::size_t start = 0;
  for (int line = 1; line < count && start != std::string::npos; ++line)
    start = printed.find('\n', start) + 1;
  const std::size_t end = printed.find_first_of("\r\n", start);
  if (end == std::string::npos) {
    ADD_FAILURE() << "no name printed for screenshot " << count << ": " << printed;
    return image;
  }
  std::string error;
  EXPECT_TRUE(shadekit::ReadPng(viewer.WorkDirectory() + "/" + printed.substr(start, end - start),
                                &image.width, &image.height, &image.rgb, &error))
      << error;
  return image;
}

TEST(WineModelViewer, ADragTurnsTheCentredModelTheWheelZoomsAndEscapeEnds) {
  const struct WineEnd {
    ~WineEnd() {
      test_support::RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, {{"WINEPREFIX", WINE_TEST_PREFIX}});
    }
  } wineEnd;
  DemoOptions options;
  options.environment = {{"WINEPREFIX", WINE_TEST_PREFIX},
                         {"WINEDEBUG", "-all"},
                         {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  options.binDirectory = WIN32_BIN_DIR;
  options.programName = "model-viewer.exe";
  options.launcher = {WINE_PROGRAM};
  options.arguments = {"NormalBox.mqo"};
  DemoSession viewer;
  std::string error;
  ASSERT_TRUE(viewer.Start(options, &error)) << error;
  ASSERT_NE(viewer.WaitForWindow(30s), 0u);
  std::this_thread::sleep_for(1s);
  std::string title;
  EXPECT_TRUE(test_support::WindowTitle(viewer.Display().Name(), viewer.Window(), &title));
  EXPECT_EQ(title, "NormalBox.mqo - model-viewer");

  const Image fitted = ScreenShot(viewer, 1);
  const LitArea litFitted = MeasureLit(fitted);
  ASSERT_GT(litFitted.pixels, 20000);
  ASSERT_TRUE(test_support::DragAcross(viewer, 250, 400));
  const Image turned = ScreenShot(viewer, 2);
  EXPECT_GT(test_support::DifferingPixels(fitted, turned), litFitted.pixels / 10)
      << "the drag did not turn it";
  for (const LitArea& lit : {litFitted, MeasureLit(turned)}) {
    EXPECT_NEAR(lit.centreX, 320, 40);
    EXPECT_NEAR(lit.centreY, 240 + test_support::kSceneTop / 2, 48);
  }
  ASSERT_TRUE(viewer.Xdotool({"click", "--repeat", "3", "--delay", "30", "5"}));
  EXPECT_LT(MeasureLit(ScreenShot(viewer, 3)).pixels, litFitted.pixels * 0.8)
      << "the wheel did not zoom out";

  ASSERT_TRUE(viewer.HoldKey("Escape"));
  const auto outcome = viewer.WaitForExit(15s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0);
}

}  // namespace
