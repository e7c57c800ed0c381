#include "sdl_library.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>

// Every SDL function the driver calls: return type, name, parameters, the
// parameters as passed on.
#define SHADEKIT_SDL_FUNCTIONS(X)                                                                 \
  X(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags), \
    (title, x, y, w, h, flags))                                                                   \
  X(void, SDL_DestroyWindow, (SDL_Window * window), (window))                                     \
  X(SDL_GLContext, SDL_GL_CreateContext, (SDL_Window * window), (window))                         \
  X(void, SDL_GL_DeleteContext, (SDL_GLContext context), (context))                               \
  X(SDL_bool, SDL_GL_ExtensionSupported, (const char* extension), (extension))                    \
  X(void, SDL_GL_GetDrawableSize, (SDL_Window * window, int* w, int* h), (window, w, h))          \
  X(void*, SDL_GL_GetProcAddress, (const char* proc), (proc))                                     \
  X(int, SDL_GL_SetAttribute, (SDL_GLattr attr, int value), (attr, value))                        \
  X(int, SDL_GL_SetSwapInterval, (int interval), (interval))                                      \
  X(void, SDL_GL_SwapWindow, (SDL_Window * window), (window))                                     \
  X(const char*, SDL_GetCurrentVideoDriver, (void), ())                                           \
  X(const char*, SDL_GetError, (void), ())                                                        \
  X(SDL_Keycode, SDL_GetKeyFromScancode, (SDL_Scancode scancode), (scancode))                     \
  X(SDL_Window*, SDL_GetMouseFocus, (void), ())                                                   \
  X(Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))                                          \
  X(Uint32, SDL_GetWindowID, (SDL_Window * window), (window))                                     \
  X(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))               \
  X(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo * info), (window, info))   \
  X(int, SDL_Init, (Uint32 flags), (flags))                                                       \
  X(int, SDL_InitSubSystem, (Uint32 flags), (flags))                                              \
  X(void, SDL_JoystickClose, (SDL_Joystick * joystick), (joystick))                               \
  X(Uint8, SDL_JoystickGetButton, (SDL_Joystick * joystick, int button), (joystick, button))      \
  X(SDL_JoystickID, SDL_JoystickInstanceID, (SDL_Joystick * joystick), (joystick))                \
  X(int, SDL_JoystickNumButtons, (SDL_Joystick * joystick), (joystick))                           \
  X(SDL_Joystick*, SDL_JoystickOpen, (int device_index), (device_index))                          \
  X(int, SDL_NumJoysticks, (void), ())                                                            \
  X(int, SDL_PollEvent, (SDL_Event * event), (event))                                             \
  X(void, SDL_Quit, (void), ())                                                                   \
  X(SDL_bool, SDL_ResetHint, (const char* name), (name))                                          \
  X(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))                  \
  X(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags))           \
  X(void, SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title))          \
  X(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))                \
  X(int, SDL_strcasecmp, (const char* str1, const char* str2), (str1, str2))

namespace shadekit {
namespace {

constexpr char kSdlLibrary[] = "libSDL2-2.0.so.0";

struct SdlFunctions {
#define SHADEKIT_SDL_POINTER(result, name, parameters, arguments) \
  result(SDLCALL* name) parameters = nullptr;
  SHADEKIT_SDL_FUNCTIONS(SHADEKIT_SDL_POINTER)
#undef SHADEKIT_SDL_POINTER
  std::string error;  // why they are not all there
  bool global = false;
};

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  void* symbol = dlsym(library, name);
  static_assert(sizeof(symbol) == sizeof(*function));
  std::memcpy(function, &symbol, sizeof(*function));  // as POSIX allows
  return symbol != nullptr;
}

SdlFunctions LoadFunctions() {
  SdlFunctions functions;
  // Xlib joins the global scope at once, as in any X program: a library
  // preloaded to wrap an Xlib function, and find Xlib's after its own
  // (RTLD_NEXT), finds it there when SDL calls it. Absent (no X), SDL
  // loads what it needs itself.
  dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
  // Lazily bound: SDL's own calls are resolved as they are first made.
  void* library = dlopen(kSdlLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    const char* cause = dlerror();
    functions.error =
        std::string("cannot load ") + kSdlLibrary + " (" + (cause ? cause : "unknown") + ")";
    return functions;
  }
#define SHADEKIT_SDL_FIND(result, name, parameters, arguments)                        \
  if (functions.error.empty() && !Find(library, #name, &functions.name)) {            \
    functions.error =                                                                 \
        std::string(kSdlLibrary) + " has no " #name " (SDL 2.24 or later is needed)"; \
  }
  SHADEKIT_SDL_FUNCTIONS(SHADEKIT_SDL_FIND)
#undef SHADEKIT_SDL_FIND
  return functions;  // SDL stays loaded for the life of the process
}

SdlFunctions& Functions() {
  static SdlFunctions functions = LoadFunctions();
  return functions;
}

}  // namespace

bool LoadSdl(std::string* error) {
  if (Functions().error.empty()) return true;
  *error = Functions().error;
  return false;
}

void MakeSdlGlobal() {
  SdlFunctions& functions = Functions();
  if (!functions.error.empty() || functions.global) return;
  if (!dlopen(kSdlLibrary, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL)) return;
  functions.global = true;
  // The first of the name in the global scope: a preloaded library's that
  // wraps SDL's (and calls on to it), else SDL's own. A program linked to
  // export its symbols (-rdynamic) has the forwarders below first there:
  // the one after them is taken instead.
#define SHADEKIT_SDL_GLOBAL(result, name, parameters, arguments)                                   \
  if (decltype(functions.name) found = nullptr;                                                    \
      Find(RTLD_DEFAULT, #name, &found) && (found != &::name || Find(RTLD_NEXT, #name, &found))) { \
    functions.name = found;                                                                        \
  }
  SHADEKIT_SDL_FUNCTIONS(SHADEKIT_SDL_GLOBAL)
#undef SHADEKIT_SDL_GLOBAL
}

}  // namespace shadekit

// The driver's calls, each to SDL's function of the name. Only reached
// after LoadSdl succeeded (the driver opens no window otherwise).
#define SHADEKIT_SDL_FORWARD(result, name, parameters, arguments) \
  extern "C" result SDLCALL name parameters { return shadekit::Functions().name arguments; }
SHADEKIT_SDL_FUNCTIONS(SHADEKIT_SDL_FORWARD)
#undef SHADEKIT_SDL_FORWARD
