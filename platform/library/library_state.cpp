// The library's state and what every group of operations shares; starting
// and stopping the library.
#include "library_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#ifdef _WIN32
#include <windows.h>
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
  const long length = static_cast<long>(readlink("/proc/self/exe", path, sizeof(path) - 1));
#endif
  if (length <= 0) return "shader-demo";
  std::string name(path, static_cast<std::size_t>(length));
  name = name.substr(name.find_last_of("/\\") + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

void ResetDrawState() {
  LibraryState& state = State();
  state.builtinVertexShader.reset();
  state.builtinPixelShader.reset();
  state.builtinShadersError.clear();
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
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  state.userShaders = false;
  state.vertexStage = {};
  state.pixelStage = {};
  state.presentedFrames = 0;
  state.constants = {};
}

}  // namespace

LibraryState& State() {
  static LibraryState& state = *new LibraryState;
  return state;
}

std::string HandleText(Handle handle) { return "handle " + std::to_string(handle); }

int FailHandle(Handle handle, std::string_view kind) {
  if (handle < 0) return -1;
  return Fail("handle " + std::to_string(handle) + " names no " + std::string(kind));
}

bool WriteScreenPng(Screen screen, const std::string& path, std::string* error) {
  RgbImage image;
  if (!State().driver->ReadScreen(screen, &image, error)) {
    *error = path + ": the screen could not be read: " + *error;
    return false;
  }
  return WritePng(path, image.width, image.height, image.pixels, error);
}

void WriteCapture(Screen screen, const std::string& name) {
  LibraryState& state = State();
  if (state.settings.captureDirectory.empty()) return;
  std::string error;
  if (!WriteScreenPng(screen, state.settings.captureDirectory + "/" + name, &error)) {
    ReportFailure("capture", error);
  }
}

void NoteDrawing() {
  if (State().drawTarget == Screen::Front) State().frontScreenChanged = true;
}

void ShowChangedFrontScreen() {
  LibraryState& state = State();
  if (!state.frontScreenChanged) return;
  state.frontScreenChanged = false;
  state.driver->ShowFrontScreen();
}

bool IsFinite(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace shadekit

namespace shadekit::operations {

bool LibraryRunning() { return State().running; }

int ChangeWindowMode(bool windowed) {
  LibraryState& state = State();
  std::string error;
  if (state.running && !state.driver->SetWindowed(windowed, &error)) {
    return Fail("the window mode could not be changed: " + error);
  }
  state.windowed = windowed;
  return 0;
}

int InitializeLibrary() {
  LibraryState& state = State();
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
    state.driver.reset();
    return Fail(error.empty() ? "no driver" : error);
  }
  state.shaderVersion = state.driver->ShaderVersion();
  if (state.settings.maxShaderVersion) {
    state.shaderVersion = std::min(state.shaderVersion, *state.settings.maxShaderVersion);
  }
  state.running = true;
  state.startTime = std::chrono::steady_clock::now();
  const PresentTiming timing = state.driver->Timing();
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
  FlushRepeatedFailures();
  return 0;
}

int GetShaderVersion() { return State().shaderVersion; }

}  // namespace shadekit::operations
