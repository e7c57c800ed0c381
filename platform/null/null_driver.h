// The driver with no window and no device, for tests that need no pixels.
// Both screens are black images in memory (so reading a screen works), draws
// are counted, not drawn, and the window and its input follow a script read
// at each Open from the environment variable SHADEKIT_NULL_SCRIPT: entries
// separated by ';', each key=value.
//   init=ok|fail             Open succeeds or fails (default ok)
//   shader_version=N         the device runs shader model N (default 300)
//   close_after_frames=N     the window is closed once N frames were
//                            presented, or at the (N + 1)th pump of events,
//                            so a loop that never presents ends too
//                            (default 100000)
//   escape_frames=A-B,C-D    Escape is held while the number of frames
//                            presented so far is in one of the inclusive
//                            ranges (default never)
//   repaint_pumps=A-B,C-D    the window asks to be repainted at the pumps of
//                            events so numbered (from 1) in the ranges
//                            (default never)
//   wait_key=pressed|closed  what comes while the program waits for events:
//                            a key pressed and let go, or the window's close
//                            (default pressed)
//   device_fail=KIND,KIND    the device refuses to make these objects, KIND
//                            one of vertex_shader, pixel_shader, mesh; a load
//                            then fails after its file was read and checked;
//                            link: no shader pair links; draw: no mesh or
//                            image is drawn; present: every frame is dropped
//   lacks_formats=F,F        the device has no screens of these formats, F
//                            one of rgba8, rgba16f, rgba32f, r32f
//   draw_targets=N           how many screens are drawn into at once
//                            (default 4)
// Screens are black images with nothing stored: drawing into one counts.
// A malformed script makes Open fail with the reason.
#pragma once

namespace shadekit {

// What the null driver was asked to do since it was last opened.
struct NullDriverActivity {
  int meshDraws = 0;
  int imageDraws = 0;  // text
  int passDraws = 0;   // full-screen passes and batches of 2D draws
  int passTriangles = 0;
  int clears = 0;
  int presents = 0;
  int frontScreenShows = 0;
  int texturesMade = 0;
};

NullDriverActivity NullDriverActivitySinceOpen();

}  // namespace shadekit
