// A wait for window events on X that reads the X connection itself.
//
// SDL_WaitEventTimeout on X ends its own wait by sending an event to the
// window over a second X connection. When the program then destroys the
// window on the first connection before the server has read that send (a
// loaded machine, a program that ends right after a key press), the send
// fails with BadWindow, and Xlib's default error handler, which SDL puts back
// as it quits, ends the whole program with status 1. Waiting on the
// connection's socket instead leaves SDL nothing to wake.
#pragma once

struct SDL_Window;

namespace shadekit {

class X11EventWait {
 public:
  X11EventWait() = default;
  X11EventWait(const X11EventWait&) = delete;
  X11EventWait& operator=(const X11EventWait&) = delete;
  ~X11EventWait() { Close(); }

  // Waits on the window's X connection from now on; false (and nothing
  // changed) when the window is not on X.
  bool Open(SDL_Window* window);
  bool IsOpen() const { return library_ != nullptr; }
  // Returns once the X connection has something to read, or after the time.
  void Wait(int milliseconds) const;
  void Close();

 private:
  void* library_ = nullptr;  // libX11, held open while its functions are used
  void* display_ = nullptr;
  int (*eventsQueued_)(void*, int) = nullptr;
  int connection_ = -1;
};

}  // namespace shadekit
