// SDL2 loaded at run time, the first time the driver opens a window.
//
// The driver calls SDL's functions by their own names; sdl_library.cpp
// defines them, each handing the call to SDL's. SDL is opened with
// RTLD_LOCAL, so its forty-odd libraries (sound, D-Bus, Wayland, systemd)
// stay out of the program's global scope. That scope is searched for every
// symbol of every library loaded later, the OpenGL driver and its LLVM
// among them: with SDL's libraries in it, their loading took about 10 ms
// more, and no program that links the library pays for SDL at its start.
#pragma once

#include <string>

namespace shadekit {

// Loads SDL2 and finds every function the driver uses, once; false with the
// cause when it cannot.
bool LoadSdl(std::string* error);

// Once the OpenGL driver is loaded, SDL joins the global scope, as a linked
// SDL is, and its functions are looked up there again: a library preloaded
// to wrap one (LD_PRELOAD, as frame counters and tracers are) sees the
// driver's calls from then on, the frames' swaps among them.
void MakeSdlGlobal();

}  // namespace shadekit
