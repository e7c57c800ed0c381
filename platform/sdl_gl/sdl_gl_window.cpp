// The SDL2 + OpenGL driver's window and input: opening and closing the window
// and its GL context, the window mode, the event pump, keys, mouse and joypads.
#include "sdl_gl_driver.h"

#include "sdl_library.h"
#include "session_bus.h"
#include "startup_variable.h"

namespace shadekit {

namespace {

// SDL numbers the buttons from 1: left, middle, right.
int MouseButtonIndex(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return kMouseButtonLeft;
    case SDL_BUTTON_RIGHT: return kMouseButtonRight;
    case SDL_BUTTON_MIDDLE: return kMouseButtonMiddle;
    default: return -1;
  }
}

bool HasGlVersion(int wantedMajor, int wantedMinor) {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
}

// Direct3D clip space keeps depth in [0, 1]; with clip control GL does too.
bool HasClipControl() {
  return HasGlVersion(4, 5) || SDL_GL_ExtensionSupported("GL_ARB_clip_control") == SDL_TRUE;
}

}  // namespace

bool SdlGlDriver::Open(const WindowSettings& settings, std::string* error) {
  width_ = settings.width;
  height_ = settings.height;
  if (!LoadSdl(error)) return false;
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  const bool driverRequested = requested && *requested;
  const char* x11Display = std::getenv("DISPLAY");
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  if (!driverRequested && !x11Display && !waylandDisplay) {
    // Said plainly, before the window system libraries print guesses of their own.
    *error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // Only X named: SDL would try Wayland first, whose library prints a line of
  // its own when that fails, and then report X's failure vaguely.
  const bool x11Only = !driverRequested && !waylandDisplay;
  if (x11Only) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  } else {
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);  // left from an earlier opening
  }
  // A click that gives the window the focus counts, as on Windows; SDL on X
  // would drop a click read within 10 ms of the focus, which a program
  // reading its events late does with the first click on its window.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Joypads are opened once the first frame is out (StartJoysticks): finding
  // them is no part of what the first frame needs.
  int started = 0;
  {
    // SDL connects to the session bus as it starts; where there is none to
    // find, libdbus would fork for nothing (session_bus.h).
    const NoSessionBusLookup noLookup;
    // Its input method would parse the locale's Compose table, for text the
    // library never reads (startup_variable.h).
    const NoComposeTable noCompose;
    started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  if (started != 0) {
    *error = x11Only ? std::string("no display: cannot connect to the X server of DISPLAY ") +
                           x11Display + " (" + SDL_GetError() + ")"
                     : std::string("no display: ") + SDL_GetError();
    return false;
  }
  sdlStarted_ = true;
  // Without a display SDL falls back to drivers that draw nowhere; take
  // those only when asked for by name.
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  const bool invisible = videoDriver && (std::strcmp(videoDriver, "offscreen") == 0 ||
                                         std::strcmp(videoDriver, "dummy") == 0);
  if (!videoDriver || (invisible && !(requested && SDL_strcasecmp(requested, videoDriver) == 0))) {
    *error = "no display: SDL found no video device (is DISPLAY set?)";
    Close();
    return false;
  }

  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const Uint32 flags =
      SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN |
      (settings.windowed ? 0u : static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
  window_ = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width_, height_, flags);
  if (!window_) {
    *error = std::string("cannot open the window: ") + SDL_GetError();
    Close();
    return false;
  }
  x11Wait_.Open(window_);
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) {
    *error = std::string("no usable OpenGL: ") + SDL_GetError();
    Close();
    return false;
  }
  MakeSdlGlobal();
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  if (major < 3 && SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object") != SDL_TRUE) {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    *error = std::string("no usable OpenGL: version ") + (version ? version : "unknown") +
             " has no framebuffer objects";
    Close();
    return false;
  }
  // The front screen's pixels wait for its first use (see PrepareFront); a
  // framebuffer of one pixel tells already whether the device can have one.
  frontStored_ = false;
  frontClearPending_ = true;
  frontDrawn_ = false;
  if (!CreateFramebuffer(&front_, error, 1, 1) || !UpdateBackScreen(error)) {
    Close();
    return false;
  }
  if (HasClipControl()) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  hasAnisotropy_ = SDL_GL_ExtensionSupported("GL_EXT_texture_filter_anisotropic") == SDL_TRUE ||
                   HasGlVersion(4, 6);
  hasViewportArray_ =
      HasGlVersion(4, 1) || SDL_GL_ExtensionSupported("GL_ARB_viewport_array") == SDL_TRUE;

  const bool vsyncAvailable = settings.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!settings.vsync) SDL_GL_SetSwapInterval(0);
  timing_ = vsyncAvailable ? PresentTiming::MayWaitForVsync : PresentTiming::NoWait;

  DetermineShaderVersion(settings.shaderProfile);
  DetectKeyboardLayout();
  closed_ = false;
  repaintRequested_ = false;
  SelectScreen(Screen::Front);
  return true;
}

void SdlGlDriver::DetectKeyboardLayout() {
  // On a Japanese layout the key left of 1 is Hankaku/Zenkaku, not "`".
  const SDL_Keycode graveKey = SDL_GetKeyFromScancode(SDL_SCANCODE_GRAVE);
  layout_ = (graveKey == SDLK_BACKQUOTE || graveKey == SDLK_UNKNOWN) ? KeyboardLayout::Us104
                                                                     : KeyboardLayout::Japanese109;
}

void SdlGlDriver::StartJoysticks() {
  if (joysticksStarted_ || !sdlStarted_) return;
  joysticksStarted_ = true;
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;  // input without joypads
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_Joystick* joystick = SDL_JoystickOpen(i)) joysticks_.push_back(joystick);
  }
}

// Keys and the mouse come from the window: a look at them opens no joypads,
// so a program reading its keys before its first frame does not pay for
// finding them then.
InputState& SdlGlDriver::Input() { return input_; }

void SdlGlDriver::Close() {
  if (context_) {
    for (const LinkedProgram& linked : programs_) MOJOSHADER_glDeleteProgram(linked.program);
    programs_.clear();
    boundProgram_ = nullptr;
    attributeStates_ = {};
    meshState_.reset();
    if (shaderContext_) {
      MOJOSHADER_glMakeContextCurrent(nullptr);
      MOJOSHADER_glDestroyContext(shaderContext_);
      shaderContext_ = nullptr;
    }
    DestroyScreenObjects();
    DestroyFramebuffer(&front_);
    DestroyFramebuffer(&back_);
    DestroyFramebuffer(&backCopy_);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
  }
  for (SDL_Joystick* joystick : joysticks_) SDL_JoystickClose(joystick);
  joysticks_.clear();
  joysticksStarted_ = false;
  x11Wait_.Close();
  if (window_) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  if (sdlStarted_) {
    SDL_Quit();
    sdlStarted_ = false;
  }
}

bool SdlGlDriver::SetWindowed(bool windowed, std::string* error) {
  if (SDL_SetWindowFullscreen(window_, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    *error = SDL_GetError();
    return false;
  }
  return UpdateBackScreen(error);
}

bool SdlGlDriver::SetTitle(const std::string& title, std::string* error) {
  if (!window_) {
    *error = "no window";
    return false;
  }
  SDL_SetWindowTitle(window_, title.c_str());  // UTF-8, as SDL takes it
  return true;
}

bool SdlGlDriver::PumpEvents() {
  for (SDL_Event event; SDL_PollEvent(&event);) HandleEvent(event);
  return !closed_;
}

bool SdlGlDriver::TakeRepaintRequest() { return std::exchange(repaintRequested_, false); }

void SdlGlDriver::WaitForEvents(int milliseconds) {
  StartJoysticks();
  if (x11Wait_.IsOpen()) {
    x11Wait_.Wait(milliseconds);
    PumpEvents();
    return;
  }
  // The event that ends the wait is handled at once, as a pump would.
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, milliseconds)) HandleEvent(event);
}

void SdlGlDriver::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) repaintRequested_ = true;
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        input_.NoteAllButtonsUp();
        input_.NoteAllKeysUp();
        heldAs_.fill(0);
      }
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        std::string ignored;  // a failure here leaves the previous back screen
        UpdateBackScreen(&ignored);
      }
      break;
    case SDL_JOYDEVICEADDED:
      if (SDL_Joystick* joystick = SDL_JoystickOpen(event.jdevice.which)) {
        if (std::find(joysticks_.begin(), joysticks_.end(), joystick) == joysticks_.end()) {
          joysticks_.push_back(joystick);
        } else {
          SDL_JoystickClose(joystick);  // already open: drop the extra reference
        }
      }
      break;
    case SDL_JOYDEVICEREMOVED:
      for (auto it = joysticks_.begin(); it != joysticks_.end(); ++it) {
        if (SDL_JoystickInstanceID(*it) == event.jdevice.which) {
          SDL_JoystickClose(*it);
          joysticks_.erase(it);
          break;
        }
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const auto usage = static_cast<std::size_t>(event.key.keysym.scancode);
      if (usage >= heldAs_.size()) break;
      if (event.type == SDL_KEYUP) {
        // Let go as the scan code it went down as, whatever the layout is now.
        input_.NoteKeyUp(std::exchange(heldAs_[usage], 0));
      } else if (!event.key.repeat) {
        heldAs_[usage] = ScanCodeFromHidUsage(event.key.keysym.scancode, layout_);
        input_.NoteKeyDown(heldAs_[usage], false);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.windowID != SDL_GetWindowID(window_)) break;
      NoteMousePosition(event.button.x, event.button.y);
      const int button = MouseButtonIndex(event.button.button);
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      input_.NoteMouseButton(button, down);
      if (button < 0 && down) input_.NoteOtherPress();
      break;
    }
    case SDL_MOUSEMOTION:
      if (event.motion.windowID == SDL_GetWindowID(window_))
        NoteMousePosition(event.motion.x, event.motion.y);
      break;
    case SDL_MOUSEWHEEL:
      if (event.wheel.windowID == SDL_GetWindowID(window_)) {
        const int notches =
            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        input_.NoteWheel(notches);
      }
      break;
    case SDL_JOYBUTTONDOWN: input_.NoteOtherPress(); break;
    case SDL_KEYMAPCHANGED: DetectKeyboardLayout(); break;
    default: break;
  }
}

void SdlGlDriver::NoteMousePosition(int x, int y) {
  int windowWidth = width_, windowHeight = height_;
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
  WindowPointToScreen(windowWidth, windowHeight, width_, height_, &x, &y);
  input_.NoteMousePosition(x, y);
}

bool SdlGlDriver::IsAnyInputDown() {
  StartJoysticks();
  if (input_.AnyKeyDown()) return true;
  for (SDL_Joystick* joystick : joysticks_) {
    for (int button = 0; button < SDL_JoystickNumButtons(joystick); ++button) {
      if (SDL_JoystickGetButton(joystick, button)) return true;
    }
  }
  return SDL_GetMouseFocus() == window_ && SDL_GetMouseState(nullptr, nullptr) != 0;
}

std::unique_ptr<Driver> CreateSdlGlDriver() { return std::make_unique<SdlGlDriver>(); }

}  // namespace shadekit
