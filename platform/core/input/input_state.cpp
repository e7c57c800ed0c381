#include "input/input_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "image/screen_image.h"

namespace shadekit {
namespace {

void Count(std::uint16_t* counter) {
  if (*counter < std::numeric_limits<std::uint16_t>::max()) ++*counter;
}

bool IsButton(int button) { return button >= 0 && button < kMouseButtonCount; }

bool IsScanCode(int scanCode) { return scanCode > 0 && scanCode < kScanCodeCount; }

}  // namespace

void InputState::NoteKeyDown(int scanCode, bool repeat) {
  if (!IsScanCode(scanCode)) return;
  std::uint8_t& held = keysDown_[static_cast<std::size_t>(scanCode)];
  if (repeat) {
    // A key already held when the window got the focus first shows as a repeat.
    if (held == 0) held = 1;
    return;
  }
  NoteKeyPressed(scanCode);
  if (!IsToggleKey(scanCode)) pressSinceTaken_ = true;
  if (held < std::numeric_limits<std::uint8_t>::max()) ++held;
}

void InputState::NoteKeyUp(int scanCode) {
  if (!IsScanCode(scanCode)) return;
  std::uint8_t& held = keysDown_[static_cast<std::size_t>(scanCode)];
  if (held > 0) --held;
}

void InputState::NoteAllKeysUp() { keysDown_.fill(0); }

void InputState::NoteOtherPress() { pressSinceTaken_ = true; }

bool InputState::TakePress() { return std::exchange(pressSinceTaken_, false); }

bool InputState::IsKeyDown(int scanCode) const {
  return IsScanCode(scanCode) && keysDown_[static_cast<std::size_t>(scanCode)] > 0;
}

bool InputState::AnyKeyDown() const {
  for (int scanCode = 1; scanCode < kScanCodeCount; ++scanCode) {
    if (keysDown_[static_cast<std::size_t>(scanCode)] > 0 && !IsToggleKey(scanCode)) return true;
  }
  return false;
}

void InputState::NoteKeyPressed(int scanCode) {
  if (scanCode > 0 && scanCode < kScanCodeCount)
    Count(&pendingKeyPresses_[static_cast<std::size_t>(scanCode)]);
}

void InputState::NoteMousePosition(int x, int y) {
  mouseX_ = x;
  mouseY_ = y;
}

void InputState::NoteMouseButton(int button, bool down) {
  if (!IsButton(button)) return;
  const auto index = static_cast<std::size_t>(button);
  if (down && !buttonsDown_[index]) Count(&pendingButtonPresses_[index]);
  if (down) pressSinceTaken_ = true;
  buttonsDown_[index] = down;
}

void InputState::NoteWheel(double notches) {
  if (std::isfinite(notches)) pendingWheel_ += notches;
}

void InputState::NoteAllButtonsUp() { buttonsDown_.fill(false); }

void InputState::StartFrame() {
  frameKeyPresses_ = std::exchange(pendingKeyPresses_, {});
  frameButtonPresses_ = std::exchange(pendingButtonPresses_, {});
  // Whole notches are reported; a part of one waits for the rest.
  const double whole = std::trunc(std::clamp(pendingWheel_, -1e6, 1e6));
  frameWheelNotches_ = static_cast<int>(whole);
  pendingWheel_ -= whole;
}

int InputState::KeyPresses(int scanCode) const {
  if (scanCode <= 0 || scanCode >= kScanCodeCount) return 0;
  return frameKeyPresses_[static_cast<std::size_t>(scanCode)];
}

int InputState::MouseButtonPresses(int button) const {
  return IsButton(button) ? frameButtonPresses_[static_cast<std::size_t>(button)] : 0;
}

bool InputState::IsMouseButtonDown(int button) const {
  return IsButton(button) && buttonsDown_[static_cast<std::size_t>(button)];
}

void WindowPointToScreen(int windowWidth, int windowHeight, int screenWidth, int screenHeight,
                         int* x, int* y) {
  if (windowWidth <= 0 || windowHeight <= 0) return;
  const ScreenArea shown = FitScreen(screenWidth, screenHeight, windowWidth, windowHeight);
  if (shown.width <= 0 || shown.height <= 0) return;
  *x = static_cast<int>(
      std::floor(static_cast<double>(*x - shown.left) * screenWidth / shown.width));
  *y = static_cast<int>(
      std::floor(static_cast<double>(*y - shown.top) * screenHeight / shown.height));
}

}  // namespace shadekit
