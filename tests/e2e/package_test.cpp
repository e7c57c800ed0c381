// The library as another project uses it: the first example program built by
// each route a user has (the installed CMake package, pkg-config,
// add_subdirectory of the library, of the whole tree), then run on its own
// Xvfb display until a frame is captured.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "demo_session.h"
#include "image/png_file.h"

namespace {

using namespace std::chrono_literals;

class FirstProgram : public testing::TestWithParam<const char*> {};

TEST_P(FirstProgram, BuildsAndDrawsItsLitTexturedBox) {
  const std::string route = GetParam();
  const std::string work = test_support::MakeTemporaryDirectory();
  const auto built = test_support::RunCommand(
      {"/bin/bash", std::string(SOURCE_DIR) + "/tests/package/build-first-program.sh", route,
       SOURCE_DIR, PROJECT_BUILD_DIR, work + "/" + route},
      std::chrono::minutes(8));
  ASSERT_TRUE(built.finished) << route << " took too long";
  ASSERT_EQ(built.exitStatus, 0) << built.output << built.errors;
  std::string program = built.output.substr(0, built.output.find('\n'));

  test_support::DemoOptions options;
  options.binDirectory = program.substr(0, program.rfind('/'));
  options.programName = "first-program";
  options.assets = {};
  options.environment = {{"SHADEKIT_CAPTURE_FRAMES", "30"}};
  for (const char* file : {"crate.mqo", "crate.png"}) {
    options.copiedFiles[file] = std::string(SOURCE_DIR) + "/examples/" + file;
  }
  test_support::DemoSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  ASSERT_NE(session.WaitForWindow(), 0u) << "no window";
  ASSERT_TRUE(session.WaitForCapture("frame-30.png", 30s)) << "no frame 30";
  // Closing the window ends it: the same quit event as the window manager's close.
  ASSERT_TRUE(session.RequestClose());
  const auto outcome = session.WaitForExit(15s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");

  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  ASSERT_TRUE(shadekit::ReadPng(session.CapturePath("frame-30.png"), &width, &height, &rgb, &error))
      << error;
  // The box is lit in the middle of the screen; the corners below the text are black.
  // crate.png is an orange and blue checkerboard.
  int lit = 0, orange = 0, blue = 0;
  for (int y = 120; y < 360; ++y) {
    for (int x = 200; x < 440; ++x) {
      const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      lit += pixel[0] + pixel[1] + pixel[2] > 120;
      orange += pixel[0] > pixel[2] + 60;
      blue += pixel[2] > pixel[0] + 60;
    }
  }
  EXPECT_GT(lit, 240 * 240 / 3) << "the middle of frame 30 is dark";
  EXPECT_GT(orange, 2000) << "no orange squares of the texture";
  EXPECT_GT(blue, 2000) << "no blue squares of the texture";
  const std::uint8_t* corner = &rgb[(static_cast<std::size_t>(height - 1) * width + width - 1) * 3];
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
  test_support::RemoveDirectory(work);
}

INSTANTIATE_TEST_SUITE_P(Routes, FirstProgram,
                         testing::Values("installed", "pkg-config", "subdirectory", "whole-tree"),
                         [](const testing::TestParamInfo<const char*>& route) {
                           std::string name = route.param;
                           std::erase(name, '-');
                           return name;
                         });

// A program that compiles stb_image itself, on the installed package by
// find_package and by pkg-config: it links (the library's stb is private to
// it), its own copy decodes, and the library's loads a textured model beside it.
TEST(OwnStbProgram, LinksAgainstTheInstalledPackageAndBothCopiesWork) {
  const std::string work = test_support::MakeTemporaryDirectory();
  const auto built = test_support::RunCommand(
      {"/bin/bash", std::string(SOURCE_DIR) + "/tests/package/build-first-program.sh", "own-stb",
       SOURCE_DIR, PROJECT_BUILD_DIR, work + "/own-stb"},
      std::chrono::minutes(8));
  ASSERT_TRUE(built.finished);
  ASSERT_EQ(built.exitStatus, 0) << built.output << built.errors;
  std::vector<std::string> programs;
  for (std::size_t start = 0, end; (end = built.output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    programs.push_back(built.output.substr(start, end - start));
  }
  ASSERT_EQ(programs.size(), 2u) << built.output;
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const auto alone = test_support::RunCommand({program}, std::chrono::seconds(30));
    ASSERT_TRUE(alone.finished);
    EXPECT_EQ(alone.exitStatus, 0) << alone.errors;
    EXPECT_EQ(alone.output, "2 x 1: 64 128\n");

    test_support::DemoOptions options;
    options.binDirectory = program.substr(0, program.rfind('/'));
    options.programName = program.substr(program.rfind('/') + 1);
    options.assets = {};
    options.arguments = {"crate.mqo", "shot.png"};
    for (const char* file : {"crate.mqo", "crate.png"}) {
      options.copiedFiles[file] = std::string(SOURCE_DIR) + "/examples/" + file;
    }
    test_support::DemoSession session;
    std::string error;
    ASSERT_TRUE(session.Start(options, &error)) << error;
    const auto outcome = session.WaitForExit(30s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(
        shadekit::ReadPng(session.WorkDirectory() + "/shot.png", &width, &height, &rgb, &error))
        << error;
    int textured = 0;  // crate.png's orange and blue
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      textured += rgb[i] > rgb[i + 2] + 60 || rgb[i + 2] > rgb[i] + 60;
    }
    EXPECT_GT(textured, 1000) << "the crate is not drawn with its texture";
  }
  test_support::RemoveDirectory(work);
}

}  // namespace

namespace {

// Configuring with GoogleTest out of reach: needed by the tests alone, and
// named when they are on.
TEST(Configure, NeedsGoogleTestOnlyForTheTestsAndNamesItsPackage) {
  struct Case {
    const char* tests;
    int status;
  };
  for (const Case& c : {Case{"OFF", 0}, Case{"ON", 1}}) {
    const std::string build = test_support::MakeTemporaryDirectory();
    const auto outcome = test_support::RunCommand(
        {"cmake", "-S", SOURCE_DIR, "-B", build, std::string("-DSHADEKIT_BUILD_TESTS=") + c.tests,
         "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
        std::chrono::minutes(2));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitStatus, c.status) << "tests " << c.tests << ": " << outcome.errors;
    const bool named = outcome.errors.find("install libgtest-dev") != std::string::npos;
    EXPECT_EQ(named, c.status != 0) << "tests " << c.tests << ": " << outcome.errors;
    test_support::RemoveDirectory(build);
  }
}

}  // namespace
