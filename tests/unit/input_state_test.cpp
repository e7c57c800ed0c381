#include "input/input_state.h"

#include <gtest/gtest.h>

namespace shadekit {
namespace {

TEST(InputState, PartsOfANotchAddUpAcrossFramesAndWholeOnesAreReportedOnce) {
  InputState input;
  input.NoteWheel(0.5);
  input.StartFrame();
  EXPECT_EQ(input.WheelNotches(), 0);
  input.NoteWheel(0.75);
  input.StartFrame();
  EXPECT_EQ(input.WheelNotches(), 1);
  input.NoteWheel(-2.0);  // 0.25 left over, then two towards the user
  input.StartFrame();
  EXPECT_EQ(input.WheelNotches(), -1);
  input.StartFrame();
  EXPECT_EQ(input.WheelNotches(), 0);
}

TEST(InputState, AButtonPressCountsOnItsWayDownAndFocusLossLetsGo) {
  InputState input;
  input.NoteMouseButton(0, true);
  input.NoteMouseButton(0, true);  // no up in between: the same press
  input.NoteMouseButton(0, false);
  input.NoteMouseButton(0, true);
  input.NoteMouseButton(7, true);  // no such button
  input.StartFrame();
  EXPECT_EQ(input.MouseButtonPresses(0), 2);
  EXPECT_TRUE(input.IsMouseButtonDown(0));
  EXPECT_FALSE(input.IsMouseButtonDown(7));
  input.NoteAllButtonsUp();
  EXPECT_FALSE(input.IsMouseButtonDown(0));
}

TEST(InputState, WindowPointsMapOntoTheScaledCentredScreen) {
  struct Case {
    int windowWidth, windowHeight, x, y, screenX, screenY;
  };
  const Case cases[] = {
      {640, 480, 17, 430, 17, 430},      // the screen's own size
      {1280, 960, 640, 480, 320, 240},   // twice the size
      {1920, 1080, 240, 0, 0, 0},        // bars left and right: 1440 x 1080 shown from x 240
      {1920, 1080, 100, 540, -63, 240},  // on the left bar: off the screen
      {0, 0, 5, 6, 5, 6},                // a window of no size leaves the point
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    WindowPointToScreen(c.windowWidth, c.windowHeight, 640, 480, &x, &y);
    EXPECT_EQ(x, c.screenX) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(y, c.screenY) << c.windowWidth << "x" << c.windowHeight;
  }
}

// The rules the drivers used to keep each on their own: which keys are held,
// and which presses end a wait for a key.
TEST(InputState, PressesSinceTheLastLookSkipToggleKeysAndRepeats) {
  struct Case {
    const char* name;
    void (*notes)(InputState&);
    bool press;
  };
  const Case cases[] = {
      {"a letter", [](InputState& input) { input.NoteKeyDown(KeyA, false); }, true},
      {"Caps Lock", [](InputState& input) { input.NoteKeyDown(KeyCapsLock, false); }, false},
      {"Kana", [](InputState& input) { input.NoteKeyDown(KeyKana, false); }, false},
      {"an auto-repeat", [](InputState& input) { input.NoteKeyDown(KeyA, true); }, false},
      {"a key let go", [](InputState& input) { input.NoteKeyUp(KeyA); }, false},
      {"a mouse button", [](InputState& input) { input.NoteMouseButton(kMouseButtonRight, true); },
       true},
      {"a mouse button let go",
       [](InputState& input) { input.NoteMouseButton(kMouseButtonRight, false); }, false},
      {"a joypad button", [](InputState& input) { input.NoteOtherPress(); }, true},
  };
  for (const Case& test : cases) {
    InputState input;
    test.notes(input);
    EXPECT_EQ(input.TakePress(), test.press) << test.name;
    EXPECT_FALSE(input.TakePress()) << test.name << ": taken once";
  }
}

TEST(InputState, AKeyIsHeldWhileAnyOfItsKeysIsDownAndFocusLossLetsGo) {
  InputState input;
  // Two keys of the keyboard that give one scan code, both held.
  input.NoteKeyDown(KeyReturn, false);
  input.NoteKeyDown(KeyReturn, false);
  input.NoteKeyUp(KeyReturn);
  EXPECT_TRUE(input.IsKeyDown(KeyReturn));
  input.NoteKeyUp(KeyReturn);
  input.NoteKeyUp(KeyReturn);  // one more up than downs does not wrap
  EXPECT_FALSE(input.IsKeyDown(KeyReturn));
  input.NoteKeyDown(KeyReturn, false);
  EXPECT_TRUE(input.IsKeyDown(KeyReturn));

  // A toggle key held is not "any key down"; a key first seen repeating is held.
  InputState toggles;
  toggles.NoteKeyDown(KeyCapsLock, false);
  EXPECT_TRUE(toggles.IsKeyDown(KeyCapsLock));
  EXPECT_FALSE(toggles.AnyKeyDown());
  toggles.NoteKeyDown(KeyLeftShift, true);
  EXPECT_TRUE(toggles.AnyKeyDown());
  toggles.StartFrame();
  EXPECT_EQ(toggles.KeyPresses(KeyLeftShift), 0) << "a repeat is no press";
  EXPECT_EQ(toggles.KeyPresses(KeyCapsLock), 1) << "a toggle still counts as its own press";
  toggles.NoteAllKeysUp();
  EXPECT_FALSE(toggles.AnyKeyDown());
  EXPECT_FALSE(toggles.IsKeyDown(KeyCapsLock));
  EXPECT_FALSE(toggles.IsKeyDown(0));
  EXPECT_FALSE(toggles.IsKeyDown(kScanCodeCount));
}

}  // namespace
}  // namespace shadekit
