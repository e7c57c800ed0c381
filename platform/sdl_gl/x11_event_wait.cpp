#include "x11_event_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>

#include <cstring>

namespace shadekit {
namespace {

// A function from libX11 by name; nullptr when it has none.
template <typename Function>
Function LookUp(void* library, const char* name) {
  Function function = nullptr;
  void* symbol = dlsym(library, name);
  static_assert(sizeof(symbol) == sizeof(function));
  std::memcpy(&function, &symbol, sizeof(function));  // as POSIX allows
  return function;
}

constexpr int kQueuedAlready = 0;  // Xlib's QueuedAlready: no reading, no flushing

}  // namespace

bool X11EventWait::Open(SDL_Window* window) {
  if (library_) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return false;
  // The libX11 that SDL already uses (SDL may load it itself at run time).
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  const auto connectionNumber = LookUp<int (*)(void*)>(library, "XConnectionNumber");
  const auto eventsQueued = LookUp<int (*)(void*, int)>(library, "XEventsQueued");
  if (!connectionNumber || !eventsQueued) {
    dlclose(library);
    return false;
  }
  library_ = library;
  display_ = info.info.x11.display;
  eventsQueued_ = eventsQueued;
  connection_ = connectionNumber(display_);
  return true;
}

void X11EventWait::Wait(int milliseconds) const {
  // Events Xlib has read already are not on the socket any more.
  if (eventsQueued_(display_, kQueuedAlready) > 0) return;
  pollfd connection = {connection_, POLLIN, 0};
  poll(&connection, 1, milliseconds);
}

void X11EventWait::Close() {
  if (!library_) return;
  dlclose(library_);
  library_ = nullptr;
  display_ = nullptr;
  eventsQueued_ = nullptr;
  connection_ = -1;
}

}  // namespace shadekit
