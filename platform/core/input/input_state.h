// input/: input as the library sees it whatever the window system: the keys,
// mouse and wheel gathered between frames (this file) and the translation of
// USB HID usages to the PC scan codes the public header numbers keys by
// (key_table.h). Drivers only report what their system says.
//
// Mouse and key input gathered between frames. A driver only translates what
// its window system says into these notes as it happens; the rules are kept
// here once: which keys are held, which presses count (toggle keys never
// wake a wait), how mouse buttons are numbered. The library starts a new
// frame at each ProcessMessages, and reads then what happened since the
// previous one, so a press that came and went between two frames is still seen.
#pragma once

#include <array>
#include <cstdint>

#include "input/key_table.h"
#include "shadekit.h"

namespace shadekit {

// The public header's numbering: kMouseButtonLeft, kMouseButtonRight,
// kMouseButtonMiddle.
inline constexpr int kMouseButtonCount = 3;

class InputState {
 public:
  // ---- What the driver reports -------------------------------------------
  // A key went down (repeat: the system's auto-repeat of a held key, which
  // is not a press, only a hold) or up, by scan code.
  void NoteKeyDown(int scanCode, bool repeat);
  void NoteKeyUp(int scanCode);
  // Keys let go while another window had the focus send nothing here.
  void NoteAllKeysUp();
  // Counts a press of the key without holding it (a key the system reports
  // only as it is let go).
  void NoteKeyPressed(int scanCode);
  // A joypad button, or a mouse button beyond the numbered ones, went down:
  // only a press for TakePress.
  void NoteOtherPress();
  // In screen pixels; the pointer may be outside the screen.
  void NoteMousePosition(int x, int y);
  void NoteMouseButton(int button, bool down);
  // Notches away from the user are positive; parts of a notch add up.
  void NoteWheel(double notches);
  // Buttons let go while another window had the focus send nothing here.
  void NoteAllButtonsUp();

  // ---- What the wait for a key reads --------------------------------------
  // Whether any key other than the toggles (IsToggleKey: Caps Lock, Kana,
  // Kanji), mouse button or other button went down since the last call.
  bool TakePress();
  bool IsKeyDown(int scanCode) const;
  // Any key held other than the toggles.
  bool AnyKeyDown() const;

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
  // How many of the system's keys that give the scan code are held.
  std::array<std::uint8_t, kScanCodeCount> keysDown_{};
  bool pressSinceTaken_ = false;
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
