// input/: input as the library sees it whatever the window system: the keys,
// mouse and wheel gathered between frames (this file) and the translation of
// USB HID usages to the PC scan codes the public header numbers keys by
// (key_table.h). Drivers only report what their system says.
//
// Mouse and key input gathered between frames. A driver reports what its
// window system says as it happens; the library starts a new frame at each
// ProcessMessages, and reads then what happened since the previous one, so a
// press that came and went between two frames is still seen.
#pragma once

#include <array>
#include <cstdint>

#include "input/key_table.h"

namespace shadekit {

inline constexpr int kMouseButtonCount = 3;  // left, right, middle

class InputState {
 public:
  // ---- What the driver reports -------------------------------------------
  void NoteKeyPressed(int scanCode);
  // In screen pixels; the pointer may be outside the screen.
  void NoteMousePosition(int x, int y);
  void NoteMouseButton(int button, bool down);
  // Notches away from the user are positive; parts of a notch add up.
  void NoteWheel(double notches);
  // Buttons let go while another window had the focus send nothing here.
  void NoteAllButtonsUp();

  // ---- What the library reads --------------------------------------------
  // Makes everything reported since the previous call the current frame's.
  void StartFrame();
  int KeyPresses(int scanCode) const;
  int MouseButtonPresses(int button) const;
  bool IsMouseButtonDown(int button) const;
  int WheelNotches() const { return frameWheelNotches_; }
  int MouseX() const { return mouseX_; }
  int MouseY() const { return mouseY_; }

 private:
  std::array<std::uint16_t, kScanCodeCount> pendingKeyPresses_{};
  std::array<std::uint16_t, kScanCodeCount> frameKeyPresses_{};
  std::array<std::uint16_t, kMouseButtonCount> pendingButtonPresses_{};
  std::array<std::uint16_t, kMouseButtonCount> frameButtonPresses_{};
  std::array<bool, kMouseButtonCount> buttonsDown_{};
  double pendingWheel_ = 0;
  int frameWheelNotches_ = 0;
  int mouseX_ = 0;
  int mouseY_ = 0;
};

// Where a point of the window lies on the screen when the screen is shown
// scaled to fit the window and centred (as both drivers show it).
void WindowPointToScreen(int windowWidth, int windowHeight, int screenWidth, int screenHeight,
                         int* x, int* y);

}  // namespace shadekit
