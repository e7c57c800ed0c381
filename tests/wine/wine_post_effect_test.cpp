// The post-effect example (examples/post_effect.cpp) drawn by this build on
// SDL2 + OpenGL and by the Windows build on Direct3D 9 under Wine: the same
// frame, every pass of it, within 4/255 on nearly every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "image/png_file.h"
#include "virtual_display.h"
#include "x11_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr int kFrame = 30;

// Runs the program, in the folder with the files it reads, to frame kFrame
// on a display of its own; the frame it captured into captures (named to
// the program as captureName).
Image DrawnFrame(const std::vector<std::string>& command, const std::string& folder,
                 const std::string& captures, const std::string& captureName,
                 EnvironmentChanges environment) {
  VirtualDisplay display;
  std::string error;
  Image frame;
  EXPECT_TRUE(display.Start(&error)) << error;
  environment["DISPLAY"] = display.Name();
  environment["SHADEKIT_VSYNC"] = "0";
  environment["SHADEKIT_CAPTURE_DIR"] = captureName;
  environment["SHADEKIT_CAPTURE_FRAMES"] = std::to_string(kFrame);
  std::vector<std::string> arguments = command;
  arguments.insert(arguments.end(), {"--frames", std::to_string(kFrame + 1)});
  const ChildOutcome outcome = RunCommand(arguments, 180s, environment, folder);
  EXPECT_TRUE(outcome.finished && outcome.exitStatus == 0)
      << arguments[0] << ": " << outcome.output << outcome.errors;
  EXPECT_EQ(outcome.errors, "") << "the example reports nothing when it runs";
  EXPECT_TRUE(shadekit::ReadPng(captures + "/frame-" + std::to_string(kFrame) + ".png", &frame.width,
                                &frame.height, &frame.rgb, &error))
      << error;
  return frame;
}

TEST(WinePostEffect, DrawsTheOpenGlFrameWithinFourLevelsOnNearlyEveryPixel) {
  const std::string glCaptures = MakeTemporaryDirectory();
  const std::string d3dCaptures = MakeTemporaryDirectory();
  const Image gl =
      DrawnFrame({std::string(BIN_DIR) + "/post-effect"}, BIN_DIR, glCaptures, glCaptures, {});
  const EnvironmentChanges wine = {{"WINEPREFIX", WINE_TEST_PREFIX},
                                   {"WINEDEBUG", "-all"},
                                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  const Image d3d = DrawnFrame({WINE_PROGRAM, std::string(WIN32_BIN_DIR) + "/post-effect.exe"},
                               WIN32_BIN_DIR, d3dCaptures, "Z:" + d3dCaptures, wine);
  RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, wine);
  ASSERT_EQ(gl.width, 640);
  ASSERT_EQ(gl.height, 480);
  ASSERT_EQ(d3d.width, gl.width);
  ASSERT_EQ(d3d.height, gl.height);
  int apart = 0, glowing = 0;
  for (int y = 0; y < gl.height; ++y) {
    for (int x = 0; x < gl.width; ++x) {
      const std::uint8_t* p = gl.Pixel(x, y);
      const std::uint8_t* q = d3d.Pixel(x, y);
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(p[c] - q[c]));
      apart += most > 4;
      glowing += p[0] > 250;
    }
  }
  EXPECT_LE(apart, gl.width * gl.height / 100) << "pixels more than 4/255 apart";
  EXPECT_GT(glowing, 2000) << "the scene is lit to glowing";
  RemoveDirectory(glCaptures);
  RemoveDirectory(d3dCaptures);
}

}  // namespace
}  // namespace test_support
