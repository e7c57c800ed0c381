// What run.sh does where there is no display: the demo on a private Xvfb for
// a while, some of its frames and a contact sheet of them left in a folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "image/png_file.h"

namespace {

TEST(RunWithoutDisplay, LeavesFramesAndAContactSheetOfTheRunAndSucceeds) {
  const std::string out = test_support::MakeTemporaryDirectory() + "/frames";
  const auto outcome = test_support::RunCommand(
      {"/bin/bash", std::string(SCRIPTS_DIR) + "/run-without-display.sh", BIN_DIR, out, "5"},
      std::chrono::seconds(60), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output.rfind("No display found", 0), 0u) << outcome.output;
  EXPECT_NE(outcome.output.find(out), std::string::npos)
      << "the folder is not named: " << outcome.output;

  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    frames += entry.path().filename().string().rfind("frame-", 0) == 0;
  }
  // Frame 60 comes a second into the run at 60 Hz; the five seconds leave room
  // for a loaded machine drawing far slower.
  EXPECT_GE(frames, 2) << "five seconds did not reach frame 60";

  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::string error;
  ASSERT_TRUE(shadekit::ReadPng(out + "/frame-30.png", &width, &height, &rgb, &error)) << error;
  int green = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) green += rgb[i + 1] > 128 && rgb[i] < 64;
  EXPECT_GT(green, 1000) << "frame 30 shows no green-lit boxes";

  // The sheet holds the frames in rows of five, each shrunk to 256 x 192 with a border.
  ASSERT_TRUE(shadekit::ReadPng(out + "/contact-sheet.png", &width, &height, &rgb, &error))
      << error;
  EXPECT_EQ(width, 264 * 5);
  EXPECT_EQ(height, 200 * ((frames + 4) / 5));
  test_support::RemoveDirectory(std::filesystem::path(out).parent_path().string());
}

}  // namespace
