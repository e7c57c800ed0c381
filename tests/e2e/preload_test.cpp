// A library preloaded into the demo to wrap SDL's and Xlib's functions sees
// the calls and reaches the real functions after it, as with a linked SDL:
// frame counters (the peer comparison's) and tracers work that way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "demo_session.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(Preload, AWrapperOfSdlAndXlibFunctionsSeesTheDemosCalls) {
  DemoSession demo;
  const std::string counts = ::testing::TempDir() + "/call-wrapper-counts";
  std::remove(counts.c_str());
  // After what is preloaded already (the sanitizer run preloads the GL driver).
  const char* preloaded = std::getenv("LD_PRELOAD");
  const std::string preload = std::string(CALL_WRAPPER_PATH) +
                              (preloaded && *preloaded ? std::string(":") + preloaded : "");
  std::string error;
  ASSERT_TRUE(demo.Start(WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "3"},
                                          {"LD_PRELOAD", preload},
                                          {"CALL_WRAPPER_OUT", counts}}),
                         &error))
      << error;
  ASSERT_NE(demo.WaitForWindow(), 0u) << demo.CurrentOutput();
  ASSERT_TRUE(demo.WaitForCapture("frame-3.png", 60s)) << demo.CurrentOutput();
  ASSERT_TRUE(demo.HoldKey("Escape"));
  const ChildOutcome outcome = demo.WaitForExit(10s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;

  long swaps = 0, displays = 0;
  std::ifstream(counts) >> swaps >> displays;
  EXPECT_GE(swaps, 3) << "the wrapper saw fewer swaps than the frames presented";
  EXPECT_GE(displays, 1) << "the wrapper saw no connection to the X server";
}

}  // namespace
}  // namespace test_support
