// Watches the X display from outside the programs under test: when does a
// window first show a frame of the scene? Both scene programs are clocked by
// this same observer, so the start-up figure covers everything up to pixels
// reaching the display, whatever a program does after its own clock stops.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace bench {

class ShownFrameWatch {
 public:
  ShownFrameWatch() = default;
  ShownFrameWatch(const ShownFrameWatch&) = delete;
  ShownFrameWatch& operator=(const ShownFrameWatch&) = delete;
  ~ShownFrameWatch();

  // Connects to the display in DISPLAY and starts watching for new windows;
  // false with the cause when there is no display or no Damage extension.
  bool Start(std::string* error);
  // The connection's descriptor, to poll for readable events.
  int Descriptor() const;
  // Handles what has arrived; the first time a window shows a pixel with
  // colour (neither black, nor grey like an unpainted window), notes
  // MonotonicSeconds().
  void HandleEvents();
  // Waits for the display to send everything up to now, and handles it.
  void Finish();
  std::optional<double> FirstShownSeconds() const { return firstShown_; }

 private:
  void Watch(unsigned long window);
  void CheckWindow(unsigned long window);

  _XDisplay* display_ = nullptr;
  int damageEvent_ = 0;
  std::optional<double> firstShown_;
};

}  // namespace bench
