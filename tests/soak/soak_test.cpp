// The soak, short, on a private display: the demo's frames allocate nothing
// after the warm-up and resident memory stays flat; and a frame that does
// allocate is caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "virtual_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr auto kSoakLimit = 240s;

ChildOutcome RunSoak(int frames, EnvironmentChanges environment) {
  VirtualDisplay display;
  std::string error;
  if (!display.Start(&error)) {
    ADD_FAILURE() << error;
    return {};
  }
  environment["DISPLAY"] = display.Name();
  // A capture would allocate in its frame; only the test below asks for one.
  environment.try_emplace("SHADEKIT_CAPTURE_DIR", std::nullopt);
  environment.try_emplace("SHADEKIT_CAPTURE_FRAMES", std::nullopt);
  return RunCommand({SOAK_PATH, std::to_string(frames)}, kSoakLimit, environment);
}

TEST(SceneSoak, FramesAfterTheWarmUpAllocateNothingAndMemoryStaysFlat) {
  // In 3000 frames the GL driver's arenas still move by about a mebibyte; the
  // long soak (scripts/soak.sh) holds memory to 1 MiB over 100 000 frames.
  const ChildOutcome outcome = RunSoak(3000, {{"SOAK_MAX_RSS_GROWTH_KIB", "4096"}});
  ASSERT_TRUE(outcome.finished) << "the soak did not end within its time limit";
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
  EXPECT_NE(outcome.output.find("frames 1001 to 3000: 0 operator new calls"), std::string::npos)
      << outcome.output;
  // The library reports every failed load or draw on stderr: the scene ran
  // with all its assets and every call succeeded.
  EXPECT_EQ(outcome.errors, "");
}

TEST(SceneSoak, CatchesAFrameThatAllocates) {
  // Writing a capture builds a file name and a PNG image inside the frame.
  const std::string captures = MakeTemporaryDirectory();
  const ChildOutcome outcome =
      RunSoak(1200, {{"SHADEKIT_CAPTURE_DIR", captures}, {"SHADEKIT_CAPTURE_FRAMES", "1100"}});
  const bool captured = std::filesystem::exists(captures + "/frame-1100.png");
  RemoveDirectory(captures);
  ASSERT_TRUE(outcome.finished) << "the soak did not end within its time limit";
  EXPECT_TRUE(captured);
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.output << outcome.errors;
  EXPECT_NE(outcome.errors.find("frames after the warm-up allocated with operator new"),
            std::string::npos)
      << outcome.errors;
}

}  // namespace
}  // namespace test_support
