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

}  // namespace
}  // namespace shadekit
