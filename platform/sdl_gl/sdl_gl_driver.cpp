// The driver on SDL2 (window, input, joypads) and OpenGL (device), running
// Direct3D 9 shader bytecode through MojoShader's GLSL translation.
//
// The front screen is a framebuffer object of the screen's size, copied to the
// window whenever something is drawn on it, so it keeps its content across
// exposes. The back screen is the window's own back buffer while the window
// is exactly the screen's size, so presenting is a plain swap; otherwise (a
// full-screen window) it is a framebuffer object scaled into the window.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <mojoshader.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "draw_calls.h"
#include "driver.h"
#include "key_table.h"
#include "shader_preshader.h"
#include "x11_event_wait.h"

namespace platform {
namespace {

// SDL numbers the buttons from 1: left, middle, right.
int MouseButtonIndex(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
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

void* LookUpGlFunction(const char* name, void*) { return SDL_GL_GetProcAddress(name); }

class SdlGlDriver;

struct GlShader final : DeviceShader {
  GlShader(SdlGlDriver* owningDriver, ShaderKind shaderKind, MOJOSHADER_glShader* glShader,
           Preshader lifted)
      : owner(owningDriver), kind(shaderKind), shader(glShader), preshader(std::move(lifted)) {}
  ~GlShader() override;
  SdlGlDriver* owner;
  ShaderKind kind;
  MOJOSHADER_glShader* shader;
  Preshader preshader;  // the work on constants alone, done here for each draw
};

struct GlMesh final : DeviceMesh {
  ~GlMesh() override {
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteBuffers(1, &indexBuffer);
  }
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
};

struct GlTexture final : DeviceTexture {
  ~GlTexture() override { glDeleteTextures(1, &texture); }
  GLuint texture = 0;
};

struct Framebuffer {
  GLuint framebuffer = 0;
  GLuint color = 0;
  GLuint depth = 0;
};

class SdlGlDriver final : public Driver {
 public:
  ~SdlGlDriver() override { Close(); }

  bool Open(const WindowSettings& settings, std::string* error) override;
  void Close() override;
  bool SetWindowed(bool windowed, std::string* error) override;
  int ShaderVersion() override { return shaderVersion_; }
  PresentTiming Timing() override { return timing_; }

  bool PumpEvents() override;
  void WaitForEvents(int milliseconds) override;
  bool IsKeyDown(int scanCode) override;
  bool IsAnyInputDown() override;
  bool TakeInputPress() override { return std::exchange(inputPressed_, false); }
  InputState& Input() override { return input_; }

  void SelectScreen(Screen screen) override;
  void Clear() override;
  void Present() override;
  void ShowFrontScreen() override;
  bool ReadScreen(Screen screen, RgbImage* image, std::string* error) override;
  void DrawImage(const RgbaImage& image) override;

  std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                             std::span<const std::uint8_t> bytecode,
                                             std::string* error) override;
  std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) override;
  bool LinkShaders(DeviceShader& vertexShader, DeviceShader& pixelShader,
                   std::string* error) override;
  int MaxTextureSize() override;
  std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels& texture,
                                               std::string* error) override;
  void DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const DrawSurface& surface) override;

  void ForgetShader(GlShader* shader);

 private:
  struct LinkedProgram {
    GlShader* vertex;
    GlShader* pixel;
    MOJOSHADER_glProgram* program;
  };
  // The linked program of the pair, linking it on first use; nullptr with
  // the cause when GL refuses.
  MOJOSHADER_glProgram* ProgramOf(GlShader* vertex, GlShader* pixel, std::string* error);

  // Storage of the screen's size unless given another.
  bool CreateFramebuffer(Framebuffer* target, std::string* error, int width = 0, int height = 0);
  void DestroyFramebuffer(Framebuffer* target);
  Framebuffer& ScreenBuffer(Screen screen) { return screen == Screen::Front ? front_ : back_; }
  void ShowScreen(Screen screen);
  bool UpdateBackScreen(std::string* error);
  void Blit(const Framebuffer& from, const Framebuffer& to);
  void NoteDrawing();
  void HandleEvent(const SDL_Event& event);
  void ClearSelected();
  void PrepareFront();
  void DetermineShaderVersion(const std::string& requestedProfile);
  void BuildKeyLookup();
  void OpenJoysticks();
  void NoteMousePosition(int x, int y);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  MOJOSHADER_glContext* shaderContext_ = nullptr;
  bool sdlStarted_ = false;
  X11EventWait x11Wait_;  // open while the window is on X
  bool closed_ = false;
  int width_ = 0;
  int height_ = 0;
  int shaderVersion_ = 0;
  Screen screen_ = Screen::Front;
  std::optional<Screen> shown_;  // what the window shows, for exposes; nothing at first
  Framebuffer front_;
  Framebuffer back_;  // framebuffer 0 (the window) while backIsWindow_
  bool backIsWindow_ = false;
  bool backDrawn_ = false;   // drawn since the last present
  bool frontDrawn_ = false;  // anything but black on the front screen
  // The front screen gets its storage, and a clear of it is done, only when
  // something is drawn on it or it is read: a program drawing on the back
  // screen alone never pays for the front one's pixels.
  bool frontStored_ = false;
  bool frontClearPending_ = false;
  Framebuffer backCopy_;  // keeps the back screen while the front one is shown
  PresentTiming timing_ = PresentTiming::NoWait;
  std::vector<LinkedProgram> programs_;
  std::vector<SDL_Joystick*> joysticks_;
  // For each scan code, the HID usages (SDL scancodes) that produce it.
  std::array<std::vector<int>, kScanCodeCount> usagesOfScanCode_;
  bool inputPressed_ = false;
  InputState input_;
  bool hasViewportArray_ = false;
  ShaderConstants liftedConstants_;  // the draw's constants with the preshaders' results
  KeyboardLayout layout_ = KeyboardLayout::Us104;
};

GlShader::~GlShader() {
  owner->ForgetShader(this);
  MOJOSHADER_glDeleteShader(shader);
}

bool SdlGlDriver::Open(const WindowSettings& settings, std::string* error) {
  width_ = settings.width;
  height_ = settings.height;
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
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0) {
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
  hasViewportArray_ =
      HasGlVersion(4, 1) || SDL_GL_ExtensionSupported("GL_ARB_viewport_array") == SDL_TRUE;

  const bool vsyncAvailable = settings.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!settings.vsync) SDL_GL_SetSwapInterval(0);
  timing_ = vsyncAvailable ? PresentTiming::MayWaitForVsync : PresentTiming::NoWait;

  DetermineShaderVersion(settings.shaderProfile);
  BuildKeyLookup();
  OpenJoysticks();
  closed_ = false;
  SelectScreen(Screen::Front);
  return true;
}

void SdlGlDriver::DetermineShaderVersion(const std::string& requestedProfile) {
  shaderVersion_ = 0;
  const char* profiles[16] = {};
  const int available = std::min(MOJOSHADER_glAvailableProfiles(LookUpGlFunction, nullptr, profiles,
                                                                16, nullptr, nullptr, nullptr),
                                 16);
  const std::span<const char*> availableProfiles(profiles, static_cast<std::size_t>(available));
  auto find = [&](std::string_view wanted) -> const char* {
    for (const char* profile : availableProfiles) {
      if (wanted == profile) return profile;
    }
    return nullptr;
  };
  // glsl120 keeps Direct3D's fixed varyings (gl_TexCoord) and runs on every
  // compatibility context; the newer glspirv path needs features Mesa's
  // software drivers only partly have.
  const char* chosen = nullptr;
  if (!requestedProfile.empty() && !(chosen = find(requestedProfile))) {
    std::string names;
    for (const char* profile : availableProfiles)
      names += std::string(names.empty() ? "" : ", ") + profile;
    ReportFailure("PLATFORM_SHADER_PROFILE",
                  requestedProfile + ": not available here (" + names + "), using the default");
  }
  if (!chosen) chosen = find(MOJOSHADER_PROFILE_GLSL120);
  if (!chosen) chosen = find(MOJOSHADER_PROFILE_GLSL);
  if (!chosen) return;
  shaderContext_ =
      MOJOSHADER_glCreateContext(chosen, LookUpGlFunction, nullptr, nullptr, nullptr, nullptr);
  if (!shaderContext_) return;
  MOJOSHADER_glMakeContextCurrent(shaderContext_);
  // Shader model 2.0 needs 256 vertex and 32 pixel constants; 3.0 needs 224
  // pixel constants and texture reads in the vertex stage.
  const int vertexUniforms = MOJOSHADER_glMaxUniforms(MOJOSHADER_TYPE_VERTEX);
  const int pixelUniforms = MOJOSHADER_glMaxUniforms(MOJOSHADER_TYPE_PIXEL);
  GLint vertexTextureUnits = 0;
  glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &vertexTextureUnits);
  if (vertexUniforms >= 256 && pixelUniforms >= 32) shaderVersion_ = 200;
  if (shaderVersion_ && pixelUniforms >= 224 && vertexTextureUnits >= 4 &&
      MOJOSHADER_maxShaderModel(chosen) >= 3) {
    shaderVersion_ = 300;
  }
}

void SdlGlDriver::BuildKeyLookup() {
  // On a Japanese layout the key left of 1 is Hankaku/Zenkaku, not "`".
  const SDL_Keycode graveKey = SDL_GetKeyFromScancode(SDL_SCANCODE_GRAVE);
  layout_ = (graveKey == SDLK_BACKQUOTE || graveKey == SDLK_UNKNOWN) ? KeyboardLayout::Us104
                                                                     : KeyboardLayout::Japanese109;
  for (auto& usages : usagesOfScanCode_) usages.clear();
  for (int usage = 0; usage < SDL_NUM_SCANCODES; ++usage) {
    const int scanCode = ScanCodeFromHidUsage(usage, layout_);
    if (scanCode > 0 && scanCode < kScanCodeCount) usagesOfScanCode_[scanCode].push_back(usage);
  }
}

void SdlGlDriver::OpenJoysticks() {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_Joystick* joystick = SDL_JoystickOpen(i)) joysticks_.push_back(joystick);
  }
}

void StoreFramebuffer(const Framebuffer& target, int width, int height) {
  glBindRenderbuffer(GL_RENDERBUFFER, target.color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
}

bool SdlGlDriver::CreateFramebuffer(Framebuffer* target, std::string* error, int width,
                                    int height) {
  glGenFramebuffers(1, &target->framebuffer);
  glGenRenderbuffers(1, &target->color);
  glGenRenderbuffers(1, &target->depth);
  StoreFramebuffer(*target, width ? width : width_, height ? height : height_);
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target->color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target->depth);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    *error =
        "no usable OpenGL: screen framebuffer incomplete (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

void SdlGlDriver::DestroyFramebuffer(Framebuffer* target) {
  if (target->framebuffer) glDeleteFramebuffers(1, &target->framebuffer);
  if (target->color) glDeleteRenderbuffers(1, &target->color);
  if (target->depth) glDeleteRenderbuffers(1, &target->depth);
  *target = {};
}

void SdlGlDriver::Close() {
  if (context_) {
    for (const LinkedProgram& linked : programs_) MOJOSHADER_glDeleteProgram(linked.program);
    programs_.clear();
    if (shaderContext_) {
      MOJOSHADER_glMakeContextCurrent(nullptr);
      MOJOSHADER_glDestroyContext(shaderContext_);
      shaderContext_ = nullptr;
    }
    DestroyFramebuffer(&front_);
    DestroyFramebuffer(&back_);
    DestroyFramebuffer(&backCopy_);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
  }
  for (SDL_Joystick* joystick : joysticks_) SDL_JoystickClose(joystick);
  joysticks_.clear();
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
  if (!window_) {
    *error = "no window";
    return false;
  }
  if (SDL_SetWindowFullscreen(window_, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    *error = SDL_GetError();
    return false;
  }
  return UpdateBackScreen(error);
}

bool SdlGlDriver::UpdateBackScreen(std::string* error) {
  int drawableWidth = 0, drawableHeight = 0;
  SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
  const bool fits = drawableWidth == width_ && drawableHeight == height_;
  if (fits == backIsWindow_ && (fits || back_.framebuffer)) return true;
  backIsWindow_ = fits;
  DestroyFramebuffer(&back_);
  const bool ready = fits || CreateFramebuffer(&back_, error);
  SelectScreen(screen_);
  return ready;
}

bool SdlGlDriver::PumpEvents() {
  for (SDL_Event event; SDL_PollEvent(&event);) HandleEvent(event);
  return !closed_;
}

void SdlGlDriver::WaitForEvents(int milliseconds) {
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
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED && shown_ == Screen::Front) {
        ShowScreen(Screen::Front);
      }
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input_.NoteAllButtonsUp();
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
    case SDL_KEYDOWN: {
      const int scanCode = ScanCodeFromHidUsage(event.key.keysym.scancode, layout_);
      if (!event.key.repeat && !IsToggleKey(scanCode)) inputPressed_ = true;
      if (!event.key.repeat) input_.NoteKeyPressed(scanCode);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.windowID != SDL_GetWindowID(window_)) break;
      if (event.type == SDL_MOUSEBUTTONDOWN) inputPressed_ = true;
      NoteMousePosition(event.button.x, event.button.y);
      input_.NoteMouseButton(MouseButtonIndex(event.button.button),
                             event.type == SDL_MOUSEBUTTONDOWN);
      break;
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
    case SDL_JOYBUTTONDOWN: inputPressed_ = true; break;
    case SDL_KEYMAPCHANGED: BuildKeyLookup(); break;
    default: break;
  }
}

void SdlGlDriver::NoteMousePosition(int x, int y) {
  int windowWidth = width_, windowHeight = height_;
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
  WindowPointToScreen(windowWidth, windowHeight, width_, height_, &x, &y);
  input_.NoteMousePosition(x, y);
}

bool SdlGlDriver::IsKeyDown(int scanCode) {
  if (scanCode <= 0 || scanCode >= kScanCodeCount) return false;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int usage : usagesOfScanCode_[scanCode]) {
    if (usage < count && keys[usage]) return true;
  }
  return false;
}

bool SdlGlDriver::IsAnyInputDown() {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int scanCode = 1; scanCode < kScanCodeCount; ++scanCode) {
    if (IsToggleKey(scanCode)) continue;
    for (int usage : usagesOfScanCode_[scanCode]) {
      if (usage < count && keys[usage]) return true;
    }
  }
  for (SDL_Joystick* joystick : joysticks_) {
    for (int button = 0; button < SDL_JoystickNumButtons(joystick); ++button) {
      if (SDL_JoystickGetButton(joystick, button)) return true;
    }
  }
  return SDL_GetMouseFocus() == window_ && SDL_GetMouseState(nullptr, nullptr) != 0;
}

void SdlGlDriver::SelectScreen(Screen screen) {
  screen_ = screen;
  glBindFramebuffer(GL_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  if (hasViewportArray_) {
    // Direct3D 9 samples pixels at their top-left corner, GL at their centre:
    // shifting the viewport half a pixel right and up makes both rasterise
    // the same pixels, so shaders written for Direct3D 9 draw the same image.
    glViewportIndexedf(0, 0.5f, -0.5f, static_cast<float>(width_), static_cast<float>(height_));
  } else {
    glViewport(0, 0, width_, height_);
  }
}

void SdlGlDriver::Blit(const Framebuffer& from, const Framebuffer& to) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.framebuffer);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void SdlGlDriver::NoteDrawing() {
  if (screen_ == Screen::Front) PrepareFront();
  (screen_ == Screen::Back ? backDrawn_ : frontDrawn_) = true;
}

void SdlGlDriver::Clear() {
  if (screen_ == Screen::Front) {
    frontDrawn_ = false;
    frontClearPending_ = true;
    return;
  }
  backDrawn_ = true;
  ClearSelected();
}

void SdlGlDriver::PrepareFront() {
  if (!frontStored_) {
    StoreFramebuffer(front_, width_, height_);
    frontStored_ = true;
  }
  if (!frontClearPending_) return;
  frontClearPending_ = false;
  glBindFramebuffer(GL_FRAMEBUFFER, front_.framebuffer);
  ClearSelected();
  SelectScreen(screen_);
}

void SdlGlDriver::ClearSelected() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void SdlGlDriver::ShowScreen(Screen screen) {
  if (screen == Screen::Back && backIsWindow_) {
    SDL_GL_SwapWindow(window_);
    backDrawn_ = false;
    shown_ = screen;
    return;
  }
  // Showing the front screen goes through the window's back buffer; when that
  // is the back screen with a frame in progress, the frame is kept aside.
  const bool keepBack = screen == Screen::Front && backIsWindow_ && backDrawn_;
  std::string ignored;
  if (keepBack && !backCopy_.framebuffer && !CreateFramebuffer(&backCopy_, &ignored)) return;
  if (keepBack) Blit(back_, backCopy_);
  int drawableWidth = width_, drawableHeight = height_;
  SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
  const ScreenArea shown = FitScreen(width_, height_, drawableWidth, drawableHeight);
  // Centred: the margin below is the one above.
  const int left = shown.left, bottom = shown.top;
  const int shownWidth = shown.width, shownHeight = shown.height;
  const bool scaled = shownWidth != width_ || shownHeight != height_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A front screen that is only cleared is the black just drawn: no copy.
  if (screen == Screen::Back || frontDrawn_) {
    glBlitFramebuffer(0, 0, width_, height_, left, bottom, left + shownWidth, bottom + shownHeight,
                      GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  }
  SDL_GL_SwapWindow(window_);
  if (keepBack) Blit(backCopy_, back_);
  if (screen == Screen::Back) backDrawn_ = false;
  shown_ = screen;
  SelectScreen(screen_);
}

void SdlGlDriver::Present() { ShowScreen(Screen::Back); }

void SdlGlDriver::ShowFrontScreen() { ShowScreen(Screen::Front); }

bool SdlGlDriver::ReadScreen(Screen screen, RgbImage* image, std::string* error) {
  image->width = width_;
  image->height = height_;
  image->pixels.resize(static_cast<std::size_t>(width_) * height_ * 3);
  if (screen == Screen::Front) PrepareFront();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, image->pixels.data());
  SelectScreen(screen_);
  // GL rows run bottom to top.
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
  std::vector<std::uint8_t> row(rowBytes);
  for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = image->pixels.data() + rowBytes * top;
    std::uint8_t* b = image->pixels.data() + rowBytes * bottom;
    std::memcpy(row.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row.data(), rowBytes);
  }
  if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
    *error = "OpenGL error " + std::to_string(failure);
    return false;
  }
  return true;
}

void SdlGlDriver::DrawImage(const RgbaImage& image) {
  NoteDrawing();
  MOJOSHADER_glBindProgram(nullptr);
  glUseProgram(0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows go top-down from the image's top edge.
  glWindowPos2i(image.x, height_ - image.y);
  glPixelZoom(1.0f, -1.0f);
  glDrawPixels(image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glPixelZoom(1.0f, 1.0f);
  glDisable(GL_BLEND);
}

std::unique_ptr<DeviceShader> SdlGlDriver::CreateShader(ShaderKind kind,
                                                        std::span<const std::uint8_t> bytecode,
                                                        std::string* error) {
  if (!shaderContext_) {
    *error = "no shader translation on this device";
    return nullptr;
  }
  // A software rasteriser runs every instruction for every pixel, so the work
  // on constants alone is taken out and done once per draw.
  std::vector<std::uint8_t> lifted;
  Preshader preshader;
  const std::span<const std::uint8_t> code =
      LiftConstantWork(bytecode,
                       kind == ShaderKind::Vertex ? kVertexConstantCount : kPixelConstantCount,
                       &lifted, &preshader)
          ? std::span<const std::uint8_t>(lifted)
          : bytecode;
  MOJOSHADER_glShader* shader = MOJOSHADER_glCompileShader(
      code.data(), static_cast<unsigned>(code.size()), nullptr, 0, nullptr, 0);
  if (!shader) {
    *error = std::string("translation failed: ") + MOJOSHADER_glGetError();
    return nullptr;
  }
  return std::make_unique<GlShader>(this, kind, shader, std::move(preshader));
}

void SdlGlDriver::ForgetShader(GlShader* shader) {
  std::erase_if(programs_, [shader](const LinkedProgram& linked) {
    if (linked.vertex != shader && linked.pixel != shader) return false;
    MOJOSHADER_glDeleteProgram(linked.program);
    return true;
  });
}

std::unique_ptr<DeviceMesh> SdlGlDriver::CreateMesh(const Model& model, std::string* error) {
  auto mesh = std::make_unique<GlMesh>();
  glGenBuffers(1, &mesh->vertexBuffer);
  glGenBuffers(1, &mesh->indexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, mesh->vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(model.vertices.size() * sizeof(MeshVertex)),
               model.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(model.indices.size() * sizeof(std::uint32_t)),
               model.indices.data(), GL_STATIC_DRAW);
  if (glGetError() != GL_NO_ERROR) {
    *error = "the device could not store the mesh";
    return nullptr;
  }
  return mesh;
}

MOJOSHADER_glProgram* SdlGlDriver::ProgramOf(GlShader* vertex, GlShader* pixel,
                                             std::string* error) {
  const auto linked = std::find_if(
      programs_.begin(), programs_.end(),
      [&](const LinkedProgram& entry) { return entry.vertex == vertex && entry.pixel == pixel; });
  if (linked != programs_.end()) return linked->program;
  MOJOSHADER_glProgram* program = MOJOSHADER_glLinkProgram(vertex->shader, pixel->shader);
  if (!program) {
    // GL's log runs over several lines; the failure is one.
    std::string cause = MOJOSHADER_glGetError();
    std::replace_if(
        cause.begin(), cause.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!cause.empty() && cause.back() == ' ') cause.pop_back();
    *error = "the GLSL program does not link: " + cause;
    return nullptr;
  }
  programs_.push_back({vertex, pixel, program});
  return program;
}

bool SdlGlDriver::LinkShaders(DeviceShader& vertexShader, DeviceShader& pixelShader,
                              std::string* error) {
  return ProgramOf(static_cast<GlShader*>(&vertexShader), static_cast<GlShader*>(&pixelShader),
                   error) != nullptr;
}

int SdlGlDriver::MaxTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return std::max(size, 64);  // GL promises at least 64
}

std::unique_ptr<DeviceTexture> SdlGlDriver::CreateTexture(const TextureLevels& texture,
                                                          std::string* error) {
  auto created = std::make_unique<GlTexture>();
  glGenTextures(1, &created->texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, created->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows go up top first, so v = 0 is the image's top edge, as in Direct3D.
  for (std::size_t level = 0; level < texture.levels.size(); ++level) {
    const TexelImage& image = texture.levels[level];
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, image.width, image.height, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                  static_cast<GLint>(texture.levels.size()) - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (const GLenum status = glGetError(); status != GL_NO_ERROR) {
    *error = "the device could not store the texture (GL error " + std::to_string(status) + ")";
    return nullptr;
  }
  return created;
}

void SdlGlDriver::DrawMesh(DeviceMesh& deviceMesh, const MeshPart& part, DeviceShader& vertexShader,
                           DeviceShader& pixelShader, const ShaderConstants& constants,
                           const DrawSurface& surface) {
  auto& mesh = static_cast<GlMesh&>(deviceMesh);
  std::string ignored;  // the library links every pair before it draws with it
  MOJOSHADER_glProgram* program = ProgramOf(static_cast<GlShader*>(&vertexShader),
                                            static_cast<GlShader*>(&pixelShader), &ignored);
  if (!program) return;
  NoteDrawing();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(surface.blended ? GL_FALSE : GL_TRUE);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  if (surface.blended) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  // MojoShader points sampler sN at texture unit N.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.bump)->texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.texture)->texture);

  MOJOSHADER_glBindProgram(program);
  const Preshader& vertexWork = static_cast<GlShader&>(vertexShader).preshader;
  const Preshader& pixelWork = static_cast<GlShader&>(pixelShader).preshader;
  if (!vertexWork.empty()) {
    liftedConstants_.vertex = constants.vertex;
    vertexWork.Run(liftedConstants_.vertex);
  }
  if (!pixelWork.empty()) {
    liftedConstants_.pixel = constants.pixel;
    pixelWork.Run(liftedConstants_.pixel);
  }
  const auto& vertexConstants = vertexWork.empty() ? constants.vertex : liftedConstants_.vertex;
  const auto& pixelConstants = pixelWork.empty() ? constants.pixel : liftedConstants_.pixel;
  MOJOSHADER_glSetVertexShaderUniformF(0, vertexConstants[0].data(), kVertexConstantCount);
  MOJOSHADER_glSetPixelShaderUniformF(0, pixelConstants[0].data(), kPixelConstantCount);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
  constexpr auto stride = static_cast<unsigned>(sizeof(MeshVertex));
  auto offset = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_POSITION, 0, 3, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, position)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_NORMAL, 0, 3, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, normal)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_TEXCOORD, 0, 2, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, uv)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_COLOR, 0, 4, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, color)));
  MOJOSHADER_glProgramReady();
  MOJOSHADER_glProgramViewportInfo(width_, height_, width_, height_, 1);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(TriangleCount(part) * 3), GL_UNSIGNED_INT,
                 offset(part.firstIndex * sizeof(std::uint32_t)));
}

}  // namespace

std::unique_ptr<Driver> CreateDriver() { return std::make_unique<SdlGlDriver>(); }

}  // namespace platform
