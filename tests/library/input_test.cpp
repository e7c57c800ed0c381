// Keys, mouse, wheel and clock through the public header, with a real window
// on a private Xvfb display and input sent by xdotool as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library_fixture.h"

namespace {

class Input : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    if (HasFatalFailure()) return;
    window_ = display_->OwnWindow();
    ASSERT_FALSE(window_.empty()) << "the library's window did not appear";
    // There is no window manager to give the window the focus.
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}));
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window_, "320", "240"}));
    NextFrame();
  }

  static bool Xdotool(std::vector<std::string> arguments) {
    return display_->Xdotool(std::move(arguments));
  }

  // One frame of a program: the events sent so far arrive in the pump. The
  // X server hands them over a moment after xdotool returns, so this waits
  // for the server to have delivered them before pumping.
  static void NextFrame() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ProcessMessages(), 0);
  }

  std::string window_;
};

TEST_F(Input, AKeyTappedBetweenTwoFramesCountsOnceInTheNextFrameOnly) {
  ASSERT_TRUE(Xdotool({"keydown", "q", "keyup", "q", "keydown", "q", "keyup", "q"}));
  NextFrame();
  EXPECT_EQ(GetKeyPressCount(KeyQ), 2);
  EXPECT_EQ(IsKeyDown(KeyQ), 0) << "released before the frame";
  EXPECT_EQ(GetKeyPressCount(KeyW), 0);
  NextFrame();
  EXPECT_EQ(GetKeyPressCount(KeyQ), 0) << "a press belongs to one frame";
}

TEST_F(Input, AKeyHeldPastTheAutoRepeatDelayIsOnePress) {
  ASSERT_TRUE(Xdotool({"keydown", "Right"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  NextFrame();
  EXPECT_EQ(GetKeyPressCount(KeyRight), 1);
  EXPECT_NE(IsKeyDown(KeyRight), 0);
  ASSERT_TRUE(Xdotool({"keyup", "Right"}));
  NextFrame();
  EXPECT_EQ(GetKeyPressCount(KeyRight), 0);
  EXPECT_EQ(IsKeyDown(KeyRight), 0);
}

TEST_F(Input, TheMouseIsReadInScreenPixelsWithItsButtons) {
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window_, "17", "430"}));
  NextFrame();
  int x = -1, y = -1;
  ASSERT_EQ(GetMousePosition(&x, &y), 0);
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, 430);

  // A drag: the left button held while the pointer moves.
  ASSERT_TRUE(Xdotool({"mousedown", "1", "mousemove", "--window", window_, "300", "50"}));
  NextFrame();
  EXPECT_NE(IsMouseButtonDown(kMouseButtonLeft), 0);
  EXPECT_EQ(IsMouseButtonDown(kMouseButtonRight), 0);
  EXPECT_EQ(GetMouseButtonPressCount(kMouseButtonLeft), 1);
  ASSERT_EQ(GetMousePosition(&x, &y), 0);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 50);
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  NextFrame();
  EXPECT_EQ(IsMouseButtonDown(kMouseButtonLeft), 0);
  EXPECT_EQ(GetMouseButtonPressCount(kMouseButtonLeft), 0);

  // A right click shorter than a frame.
  ASSERT_TRUE(Xdotool({"click", "3"}));
  NextFrame();
  EXPECT_EQ(GetMouseButtonPressCount(kMouseButtonRight), 1);
  EXPECT_EQ(IsMouseButtonDown(kMouseButtonRight), 0);
}

TEST_F(Input, WheelNotchesAreSignedAndBelongToOneFrame) {
  struct Case {
    const char* button;  // X buttons 4 and 5: the wheel away from and towards the user
    const char* repeat;
    int notches;
  };
  for (const Case& turn : {Case{"4", "3", 3}, Case{"5", "1", -1}}) {
    ASSERT_TRUE(Xdotool({"click", "--repeat", turn.repeat, "--delay", "10", turn.button}));
    NextFrame();
    EXPECT_EQ(GetMouseWheelNotches(), turn.notches) << "button " << turn.button;
    EXPECT_EQ(GetMouseButtonPressCount(kMouseButtonMiddle), 0) << "a notch is no click";
    NextFrame();
    EXPECT_EQ(GetMouseWheelNotches(), 0);
  }
}

TEST_F(Input, TheClockCountsSecondsFromStartUp) {
  const double first = GetElapsedSeconds();
  EXPECT_GE(first, 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const double second = GetElapsedSeconds();
  EXPECT_GE(second - first, 0.24);
  EXPECT_LT(second - first, 5.0);
  // A new start counts from zero again: no more than the start itself took,
  // however long a busy machine makes that.
  ASSERT_EQ(ShutdownLibrary(), 0);
  EXPECT_EQ(GetElapsedSeconds(), 0.0);
  const auto restart = std::chrono::steady_clock::now();
  ASSERT_EQ(InitializeLibrary(), 0);
  const double sinceRestart = GetElapsedSeconds();
  EXPECT_LE(sinceRestart,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - restart).count());
}

TEST(InputWithoutLibrary, EveryReadIsHarmless) {
  int x = 0, y = 0;
  EXPECT_EQ(GetMousePosition(&x, &y), -1);
  EXPECT_EQ(GetKeyPressCount(KeyQ), 0);
  EXPECT_EQ(IsMouseButtonDown(kMouseButtonLeft), 0);
  EXPECT_EQ(GetMouseButtonPressCount(kMouseButtonLeft), 0);
  EXPECT_EQ(GetMouseWheelNotches(), 0);
  EXPECT_EQ(GetElapsedSeconds(), 0.0);
}

}  // namespace
