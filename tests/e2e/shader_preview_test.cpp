// shader-preview run as a shader writer runs it: a pair of their own with
// constants from the command line, the picture written with --screenshot,
// and a command line it cannot use named in its message.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demo_session.h"
#include "png_image.h"

namespace {

using namespace std::chrono_literals;

const std::string kShaders = TEST_SHADERS_DIR;

// program_constants.vso passes c255 on as the colour, which
// program_constants.pso adds to c24 and c31.
TEST(ShaderPreview, ScreenshotHoldsTheFrameDrawnWithTheConstantsGiven) {
  test_support::DemoOptions options;
  options.programName = "shader-preview";
  options.assets = {"NormalBox.mqo"};
  options.copiedFiles = {{"constants.vso", kShaders + "/program_constants.vso"},
                         {"constants.pso", kShaders + "/program_constants.pso"}};
  options.arguments = {"--vertex-constant", "255=0,0.25,0,1", "--pixel-constant", "24=0.5,0,0,0",
                       "--pixel-constant",  "31=0,0,0.75,0",  "--frames",         "3",
                       "--screenshot",      "shot.png",       "NormalBox.mqo",    "constants.vso",
                       "constants.pso"};
  test_support::DemoSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  const auto outcome = session.WaitForExit(60s);
  ASSERT_TRUE(outcome.finished) << "it did not end after its frames";
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  const test_support::Image shot = test_support::ReadPngImage(session.WorkDirectory() + "/shot.png");
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  const std::uint8_t* centre = shot.Pixel(320, 240);
  EXPECT_NEAR(centre[0], 128, 2);
  EXPECT_NEAR(centre[1], 64, 2);
  EXPECT_NEAR(centre[2], 191, 2);
  const std::uint8_t* corner = shot.Pixel(0, 0);
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0) << "the corner is background";
}

TEST(ShaderPreview, ACommandLineItCannotUseIsNamedWithStatus2) {
  const std::string vertex = kShaders + "/program_constants.vso";
  const std::string pixel = kShaders + "/program_constants.pso";
  const std::string model = std::string(BIN_DIR) + "/NormalBox.mqo";
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"--frames", "x", model, vertex, pixel},
       "--frames x: expected a whole number of frames, 1 or more"},
      {{"--frames", "0", model, vertex, pixel},
       "--frames 0: expected a whole number of frames, 1 or more"},
      {{"--pixel-constant", "24=1,2,3", model, vertex, pixel},
       "--pixel-constant 24=1,2,3: expected N=x,y,z,w"},
      {{"--scale", "2", model, vertex, pixel}, "--scale 2: expected x,y,z"},
      {{"--wireframe", model, vertex, pixel}, "unknown option --wireframe"},
      {{model, vertex, pixel, "--screenshot"}, "--screenshot needs a value"},
      {{model, vertex}, "expected MODEL VERTEX_SHADER PIXEL_SHADER, got 2 files"},
      // A register the program may set but this ps_2_0 does not have.
      {{"--pixel-constant", "40=1,0,0,1", model, vertex, pixel},
       "--pixel-constant 40=1,0,0,1: c40 is outside ps_2_0's constant registers c0-c31 (" +
           pixel + ")"},
  };
  for (const auto& test : cases) {
    std::vector<std::string> command = {std::string(BIN_DIR) + "/shader-preview"};
    command.insert(command.end(), test.arguments.begin(), test.arguments.end());
    const auto run = test_support::RunCommand(command, 30s);
    ASSERT_TRUE(run.finished) << test.line;
    EXPECT_EQ(run.exitStatus, 2) << test.line;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), "shader-preview: " + test.line);
  }
}

}  // namespace
