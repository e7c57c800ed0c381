// The library's state and what every group of operations shares; starting
// and stopping the library.
#include "library_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#ifdef _WIN32
#include <windows.h>
// windows.h names LoadImage for its own; the library's is the header's.
#undef LoadImage
#else
#include <unistd.h>
#endif

#include "base/diagnostics.h"
#include "image/png_file.h"
#include "operations.h"

namespace shadekit {
namespace {

// The executable's name without folder or extension: the window's title.
std::string ProgramName() {
  char path[4096];
#ifdef _WIN32
  const long length = static_cast<long>(GetModuleFileNameA(nullptr, path, sizeof(path)));
#else
  // readlink adds no terminating null and returns -1 on failure, so one byte is left spare, the
  // length is kept signed, and the string below is built from that length rather than from a
  // terminator.
  const long length = static_cast<long>(readlink("/proc/self/exe", path, sizeof(path) - 1));
#endif
  if (length <= 0) return "shader-demo";
  std::string name(path, static_cast<std::size_t>(length));
  // With no separator in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // name is kept.
  name = name.substr(name.find_last_of("/\\") + 1);
  // The size must exceed 4 so that a file called just ".exe" does not end up with an empty name.
  // "demo.exe" has 8 characters and is cut to "demo".
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

// Runs at both start and shutdown, so each run begins from the same defaults. The window mode, the
// title and the settings are left alone, which lets choices made before the start, or in an
// earlier run, carry over.
void ResetDrawState() {
  LibraryState& state = State();
  state.builtinVertexShader.reset();
  state.builtinPixelShader.reset();
  state.builtinShadersError.clear();
  for (auto& shader : state.passVertexShaders) shader.reset();
  state.targetScreens = {};
  state.targetWidth = kDefaultScreenWidth;
  state.targetHeight = kDefaultScreenHeight;
  state.samplerHandles = UnboundSamplers();
  state.samplers = {};
  state.screens.Clear();
  state.images.Clear();
  state.readBuffer = {};
  state.blendMode = BlendMode::Alpha;
  state.userShadersFor2D = false;
  state.spritePixelShader.reset();
  state.batch = {};
  state.programConstants = {};
  state.shaders.Clear();
  state.models.Clear();
  state.textures.Clear();
  state.lights.Clear();
  state.lightsInCreationOrder.clear();
  state.defaultLight = DefaultLight();
  state.defaultLightEnabled = true;
  state.globalAmbient = {0, 0, 0, 0};
  state.drawTarget = Screen::Front;
  state.frontScreenChanged = false;
  // With no screen recorded as shown, a repaint request in PumpWindowEvents does nothing until a
  // screen has been shown.
  state.shownScreen.reset();
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  state.userShaders = false;
  state.vertexStage = {};
  state.pixelStage = {};
  state.presentedFrames = 0;
  state.constants = {};
}

}  // namespace

LibraryState& State() {
  // The object is allocated once and never deleted, so no destructor runs for it at program exit.
  // Device objects are released by ShutdownLibrary instead, while the driver still exists.
  static LibraryState& state = *new LibraryState;
  return state;
}

std::string HandleText(Handle handle) { return DescribeHandle(handle); }

// Turns a failed lookup into a message. A negative handle returns -1 without reporting anything.
// Otherwise the pools named in kind are asked whether they once held the handle, which separates
// "was released" from, say, "names no light".
int FailHandle(Handle handle, std::string_view kind) {
  if (handle < 0) return -1;
  const LibraryState& state = State();
  // "image or screen" names either pool.
  const auto named = [&](std::string_view pool) {
    return kind.find(pool) != std::string_view::npos;
  };
  const bool released = (named("model") && state.models.WasReleased(handle)) ||
                        (named("light") && state.lights.WasReleased(handle)) ||
                        (named("shader") && state.shaders.WasReleased(handle)) ||
                        (named("screen") && state.screens.WasReleased(handle)) ||
                        (named("image") && state.images.WasReleased(handle));
  return Fail(DescribeHandle(handle) +
              (released ? " was released" : " names no " + std::string(kind)));
}

// error must not be null: on a failed read it is dereferenced to put the path in front of the
// driver's text.
bool WriteScreenPng(Screen screen, const std::string& path, std::string* error) {
  RgbImage image;
  if (!State().driver->ReadScreen(screen, &image, error)) {
    *error = path + ": the screen could not be read: " + *error;
    return false;
  }
  return WritePng(path, image.width, image.height, image.pixels, error);
}

// Reads the pixels now and leaves the file for WriteCapture, so the screen may change in between.
// An empty result means either that no capture directory is set, which is silent, or that the read
// failed, which is reported here.
std::optional<PendingCapture> ReadCapture(Screen screen, const std::string& name) {
  LibraryState& state = State();
  if (state.settings.captureDirectory.empty()) return std::nullopt;
  PendingCapture capture{state.settings.captureDirectory + "/" + name, {}};
  std::string error;
  if (!state.driver->ReadScreen(screen, &capture.image, &error)) {
    ReportFailure("capture", capture.path + ": the screen could not be read: " + error);
    return std::nullopt;
  }
  return capture;
}

void WriteCapture(const PendingCapture& capture) {
  std::string error;
  if (!WritePng(capture.path, capture.image.width, capture.image.height, capture.image.pixels,
                &error)) {
    ReportFailure("capture", error);
  }
}

void WriteCapture(Screen screen, const std::string& name) {
  if (const std::optional<PendingCapture> capture = ReadCapture(screen, name)) {
    WriteCapture(*capture);
  }
}

void NoteDrawing() {
  LibraryState& state = State();
  // Only drawing that reaches the front screen itself counts. While screen textures are the
  // target, count is above 0 and the flag stays as it was.
  if (state.targetScreens.count == 0 && state.drawTarget == Screen::Front) {
    state.frontScreenChanged = true;
  }
}

void ShowFrontScreen() {
  LibraryState& state = State();
  state.frontScreenChanged = false;
  state.shownScreen = Screen::Front;
  std::string ignored;  // shown again at the next change, wait or repaint
  state.driver->ShowScreen(Screen::Front, &ignored);
}

void ShowChangedFrontScreen() {
  if (State().frontScreenChanged) ShowFrontScreen();
}

bool PumpWindowEvents() {
  LibraryState& state = State();
  // Closing is remembered: once windowClosed is set, the driver is no longer asked and every later
  // call returns false, until InitializeLibrary clears it.
  if (state.windowClosed || !state.driver->PumpEvents()) {
    state.windowClosed = true;
    return false;
  }
  // The back screen is shown again by the next present anyway.
  if (state.driver->TakeRepaintRequest() && state.shownScreen == Screen::Front) ShowFrontScreen();
  return true;
}

bool IsFinite(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

BlendMode ModelPartBlend(bool translucent) {
  const BlendMode mode = State().blendMode;
  // Under Alpha, opaque parts are drawn without blending and only translucent ones blend. Any
  // other mode applies to both kinds of part.
  if (mode == BlendMode::Alpha) return translucent ? BlendMode::Alpha : BlendMode::None;
  return mode;
}

std::array<Handle, kSamplerCount> UnboundSamplers() {
  std::array<Handle, kSamplerCount> handles;
  // -1 marks a free slot. A zero-filled array would not do, since ResolveSamplers skips only
  // negative handles and would look 0 up.
  handles.fill(-1);
  return handles;
}

bool IsDrawTarget(const DeviceTexture* texture) {
  const ScreenTargets& targets = State().targetScreens;
  // Only the first count entries are in use, so with no screen textures selected the range is
  // empty and the answer is false.
  const auto end = targets.devices.begin() + targets.count;
  return std::find(targets.devices.begin(), end, texture) != end;
}

// Turns the bound handles into device pointers. Samplers below first are set to null, even when a
// handle is bound. On false, the entries after the failing sampler still hold what the previous
// call left, so they must not be drawn with.
bool ResolveSamplers(int first) {
  LibraryState& state = State();
  for (int sampler = 0; sampler < kSamplerCount; ++sampler) {
    const auto index = static_cast<std::size_t>(sampler);
    const Handle handle = state.samplerHandles[index];
    DeviceTexture*& device = state.samplers.textures[index];
    // Cleared before any check, so a skipped or failing sampler cannot keep a pointer from an
    // earlier call.
    device = nullptr;
    if (sampler < first || handle < 0) continue;
    const TextureObject* object = state.screens.Find(handle);
    if (!object) object = state.images.Find(handle);
    if (!object) {
      Fail("sampler s" + std::to_string(sampler) + ": " + HandleText(handle) +
                          " names no image or screen any more");
      return false;
    }
    if (IsDrawTarget(object->device.get())) {
      Fail("screen " + HandleText(handle) + " is bound to sampler s" +
                          std::to_string(sampler) + " while it is drawn into");
      return false;
    }
    device = object->device.get();
  }
  return true;
}

void SelectScreenTarget(Screen screen) {
  LibraryState& state = State();
  state.drawTarget = screen;
  // Emptying the texture targets makes NoteDrawing and IsDrawTarget treat the screen as the sole
  // target. The size must go back with them, as a texture target may have had another.
  state.targetScreens = {};
  state.targetWidth = kDefaultScreenWidth;
  state.targetHeight = kDefaultScreenHeight;
  state.driver->SelectScreen(screen);
}

}  // namespace shadekit

namespace shadekit::operations {

bool LibraryRunning() { return State().running; }

int ChangeWindowMode(bool windowed) {
  LibraryState& state = State();
  std::string error;
  // Before the start there is no window to change, so the mode is just stored and
  // InitializeLibrary opens the window with it. If the driver refuses, the old value stays.
  if (state.running && !state.driver->SetWindowed(windowed, &error)) {
    return Fail("the window mode could not be changed: " + error);
  }
  state.windowed = windowed;
  return 0;
}

int SetWindowTitle(const char* title) {
  if (!title) return Fail("no title given");
  LibraryState& state = State();
  std::string error;
  if (state.running && !state.driver->SetTitle(title, &error)) {
    return Fail("the title could not be changed: " + error);
  }
  state.windowTitle = title;
  return 0;
}

int InitializeLibrary() {
  LibraryState& state = State();
  // A second call while running succeeds without rereading the settings or resetting anything.
  if (state.running) return 0;
  state.settings = ReadLibrarySettings();
  state.windowClosed = false;
  ResetDrawState();
  std::string error;
  state.driver = CreateDriver(state.settings.driver, &error);
  WindowSettings window;
  window.width = kDefaultScreenWidth;
  window.height = kDefaultScreenHeight;
  window.windowed = state.windowed;
  window.title = ProgramName();
  window.vsync = state.settings.vsync;
  window.shaderProfile = state.settings.shaderProfile;
  if (!state.driver || !state.driver->Open(window, &error)) {
    // Dropping the driver while running is still false leaves the library stopped, so a later call
    // can try again from the beginning.
    state.driver.reset();
    return Fail(error.empty() ? "no driver" : error);
  }
  // The program's own title is UTF-8, which the window is not made with on
  // every system, so it is set once the window is there.
  if (state.windowTitle && !state.driver->SetTitle(*state.windowTitle, &error)) {
    // A title that cannot be set is reported, but start-up goes on.
    Fail("the window's title could not be set: " + error);
  }
  state.shaderVersion = state.driver->ShaderVersion();
  if (state.settings.maxShaderVersion) {
    // The setting can only lower the version: a driver reporting 3 with a limit of 2 gives 2,
    // while a limit of 5 leaves 3.
    state.shaderVersion = std::min(state.shaderVersion, *state.settings.maxShaderVersion);
  }
  state.running = true;
  state.startTime = std::chrono::steady_clock::now();
  const PresentTiming timing = state.driver->Timing();
  // Any pacer from before is dropped first, so an unpaced driver runs with none.
  state.pacer.reset();
  if (timing != PresentTiming::Unpaced) {
    state.pacer.emplace(state.settings.vsync, timing == PresentTiming::MayWaitForVsync);
  }
  // Nothing is shown yet: the first present, or a wait for a key on the
  // front screen, is the first thing the window shows, so start-up does
  // not pay for a frame of black.
  ClearBothScreens(*state.driver, Screen::Front);
  return 0;
}

int ShutdownLibrary() {
  LibraryState& state = State();
  if (!state.running) return 0;
  // Device objects go before the device does.
  ResetDrawState();
  state.driver->Close();
  state.driver.reset();
  state.pacer.reset();
  state.running = false;
  // Comes last, after the steps above that could still report failures.
  FlushRepeatedFailures();
  return 0;
}

int GetShaderVersion() { return State().shaderVersion; }

}  // namespace shadekit::operations
