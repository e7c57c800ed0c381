// The build's driver used directly, below the library: what the library
// relies on from every driver, on a real window of a private Xvfb display.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "scoped_environment.h"
#include "driver.h"
#include "virtual_display.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DriverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new test_support::VirtualDisplay;
    std::string error;
    ASSERT_TRUE(display_->Start(&error)) << error;
    environment_ = std::make_unique<test_support::ScopedEnvironment>();
    environment_->Set("DISPLAY", display_->Name().c_str());
  }
  static void TearDownTestSuite() {
    environment_.reset();
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    driver_ = CreateDriver();
    WindowSettings settings;
    settings.title = "driver test";
    std::string error;
    ASSERT_TRUE(driver_->Open(settings, &error)) << error;
    const auto found = test_support::RunCommand(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(getpid())}, 10s,
        {{"DISPLAY", display_->Name()}});
    ASSERT_TRUE(found.finished && found.exitStatus == 0) << found.errors;
    window_ = std::to_string(std::stoul(found.output));
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}));
    // What opening the window sent is handled, so the waits below start quiet.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(driver_->PumpEvents());
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override { driver_->Close(); }

  static bool Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    const auto outcome = test_support::RunCommand(arguments, 10s, {{"DISPLAY", display_->Name()}});
    return outcome.finished && outcome.exitStatus == 0;
  }

  static Clock::duration TimeOf(const std::function<void()>& action) {
    const Clock::time_point start = Clock::now();
    action();
    return Clock::now() - start;
  }

  static inline test_support::VirtualDisplay* display_ = nullptr;
  static inline std::unique_ptr<test_support::ScopedEnvironment> environment_;
  std::unique_ptr<Driver> driver_;
  std::string window_;
};

TEST_F(DriverTest, WaitingForEventsEndsAtAnEventOrAtTheTimeout) {
  // A key pressed while the driver waits ten seconds ends the wait then.
  std::thread typist([] {
    std::this_thread::sleep_for(300ms);
    Xdotool({"key", "a"});
  });
  const Clock::duration untilKey = TimeOf([&] { driver_->WaitForEvents(10000); });
  typist.join();
  EXPECT_GE(untilKey, 250ms);
  // Far below the ten seconds, with room for a loaded machine.
  EXPECT_LT(untilKey, 5s) << "the wait did not end at the key";

  // With nothing coming, it sleeps the whole time; the key's release and
  // what follows it may still end the first waits.
  bool sleptTheWholeTime = false;
  for (int attempt = 0; attempt < 5 && !sleptTheWholeTime; ++attempt) {
    sleptTheWholeTime = TimeOf([&] { driver_->WaitForEvents(300); }) >= 250ms;
  }
  EXPECT_TRUE(sleptTheWholeTime) << "every wait returned early: the driver polls instead of sleeping";
}

}  // namespace
}  // namespace platform
