// The build's driver used directly, below the library: what the library
// relies on from every driver, on a real window of a private Xvfb display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "driver.h"
#include "virtual_display.h"

namespace shadekit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DriverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<test_support::SuiteDisplay>();
    std::string error;
    ASSERT_TRUE(display_->Start(&error)) << error;
  }
  static void TearDownTestSuite() { display_.reset(); }
  void SetUp() override {
    driver_ = CreateSdlGlDriver();
    WindowSettings settings;
    settings.title = "driver test";
    std::string error;
    ASSERT_TRUE(driver_->Open(settings, &error)) << error;
    window_ = display_->OwnWindow();
    ASSERT_FALSE(window_.empty()) << "the driver's window did not appear";
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}));
    // What opening the window sent is handled, so the waits below start quiet.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(driver_->PumpEvents());
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override { driver_->Close(); }

  static bool Xdotool(std::vector<std::string> arguments) {
    return display_->Xdotool(std::move(arguments));
  }

  static Clock::duration TimeOf(const std::function<void()>& action) {
    const Clock::time_point start = Clock::now();
    action();
    return Clock::now() - start;
  }

  static inline std::unique_ptr<test_support::SuiteDisplay> display_;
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
  EXPECT_TRUE(sleptTheWholeTime)
      << "every wait returned early: the driver polls instead of sleeping";
}

}  // namespace
}  // namespace shadekit
