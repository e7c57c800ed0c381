// Input: the pump, keys, mouse, the elapsed time and the wait for a key.
#include <chrono>

#include "library_state.h"
#include "operations.h"

namespace shadekit::operations {

int ProcessMessages() {
  LibraryState& state = State();
  if (state.windowClosed) return -1;
  ShowChangedFrontScreen();
  if (!PumpWindowEvents()) return -1;
  state.driver->Input().StartFrame();
  return 0;
}

int IsKeyDown(int key) {
  LibraryState& state = State();
  if (key < 0 || key > 0xFF) return 0;
  return state.driver->Input().IsKeyDown(key) ? 1 : 0;
}

int GetKeyPressCount(int key) {
  LibraryState& state = State();
  return state.driver->Input().KeyPresses(key);
}

int GetMousePosition(int* x, int* y) {
  LibraryState& state = State();
  if (!x || !y) return Fail("no place for the result given");
  *x = state.driver->Input().MouseX();
  *y = state.driver->Input().MouseY();
  return 0;
}

int IsMouseButtonDown(int button) {
  LibraryState& state = State();
  return state.driver->Input().IsMouseButtonDown(button) ? 1 : 0;
}

int GetMouseButtonPressCount(int button) {
  LibraryState& state = State();
  return state.driver->Input().MouseButtonPresses(button);
}

int GetMouseWheelNotches() {
  LibraryState& state = State();
  return state.driver->Input().WheelNotches();
}

double GetElapsedSeconds() {
  LibraryState& state = State();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state.startTime).count();
}

int WaitForKey() {
  LibraryState& state = State();
  // Presses from before the wait are read and dropped before the screen is
  // shown, so that every press after it counts, even one read late.
  if (!PumpWindowEvents()) return -1;
  state.driver->Input().TakePress();
  if ((state.targetScreens.count == 0 && state.drawTarget == Screen::Front) ||
      state.frontScreenChanged) {
    ShowFrontScreen();
  }
  WriteCapture(Screen::Front, "front.png");
  constexpr int kPollMilliseconds = 10;
  // A new press, held or so brief that it came and went between two polls;
  // a key still held from before counts only once every button was up.
  for (bool released = false;;) {
    if (!PumpWindowEvents()) return -1;
    const bool down = state.driver->IsAnyInputDown();
    const bool pressed = state.driver->Input().TakePress();
    if (pressed || (released && down)) return 0;
    if (!down) released = true;
    state.driver->WaitForEvents(kPollMilliseconds);
  }
}

}  // namespace shadekit::operations
