// The public operations over the core and the build's driver. This layer owns
// every handle, the camera, the lights and the settings; the driver draws.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#ifdef _WIN32
#include <windows.h>
// windows.h names LoadImage for its own; the library's is the header's.
#undef LoadImage
#else
#include <unistd.h>
#endif

#include "builtin_shaders.h"
#include "camera.h"
#include "diagnostics.h"
#include "draw_calls.h"
#include "driver.h"
#include "frame_pacer.h"
#include "handle_pool.h"
#include "lighting.h"
#include "file_io.h"
#include "model.h"
#include "model_images.h"
#include "model_textures.h"
#include "operations.h"
#include "png_writer.h"
#include "screen_image.h"
#include "screen_pixels.h"
#include "settings.h"
#include "shadekit.h"
#include "shader_bytecode.h"
#include "text.h"

namespace platform {
namespace {

struct ShaderObject {
  ShaderKind kind;
  ShaderInfo info;
  std::unique_ptr<DeviceShader> device;
  std::string name;  // the path it was loaded from, for messages
};

// How one part of a model is drawn, beyond its material's colours.
struct PartSurface {
  MaterialTextures textures;
  bool blended = false;  // the material's alpha or its texture's is below 1
};

struct LoadedModel {
  ModelInfo info{};
  std::vector<MeshPart> parts;
  std::vector<SurfaceMaterial> partMaterials;  // one per part
  std::vector<PartSurface> partSurfaces;       // one per part
  // Indices of the parts with triangles in drawing order: opaque ones as the
  // model lists them, then the blended ones, so that these blend over the
  // model's own surfaces.
  std::vector<std::size_t> drawOrder;
  bool vertexColors = false;
  std::unique_ptr<DeviceMesh> mesh;
  Vector position{0, 0, 0};
  Vector rotation{0, 0, 0};  // radians about X, then Y, then Z
  Vector scale{1, 1, 1};
  Vector boundsMin{0, 0, 0};
  Vector boundsMax{0, 0, 0};
};

struct LightObject {
  Light light;
};

// A screen or an image: a texture on the device of one level.
struct TextureObject {
  std::unique_ptr<DeviceTexture> device;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Rgba8;
};

// The screens a program draws into, when it does.
inline constexpr int kMaxDrawTargets = 4;
struct ScreenTargets {
  std::array<Handle, kMaxDrawTargets> handles{};
  std::array<DeviceTexture*, kMaxDrawTargets> devices{};
  int count = 0;  // 0: the front or back screen
};

std::array<Handle, kSamplerCount> UnboundSamplers() {
  std::array<Handle, kSamplerCount> handles;
  handles.fill(-1);
  return handles;
}

struct LibraryState {
  bool windowed = true;
  bool running = false;
  bool windowClosed = false;
  LibrarySettings settings;
  std::unique_ptr<Driver> driver;
  std::optional<FramePacer> pacer;  // empty when the driver shows nothing
  int shaderVersion = 0;

  HandlePool<ShaderObject> shaders{HandleKind::Shader};
  TextureStore textures;  // before the models: their textures go first
  HandlePool<LoadedModel> models{HandleKind::Model};
  HandlePool<LightObject> lights{HandleKind::Light};
  std::vector<Handle> lightsInCreationOrder;
  HandlePool<TextureObject> screens{HandleKind::Screen};
  HandlePool<TextureObject> images{HandleKind::Image};

  Light defaultLight = DefaultLight();
  bool defaultLightEnabled = true;
  FloatColor globalAmbient{0, 0, 0, 0};

  Screen drawTarget = Screen::Front;  // unless screens are the target
  ScreenTargets targetScreens;
  int targetWidth = kDefaultScreenWidth;
  int targetHeight = kDefaultScreenHeight;
  // What SetShaderTexture bound (-1: nothing) and SetSamplerState set; the
  // bindings are resolved to device textures at each draw.
  std::array<Handle, kSamplerCount> samplerHandles = UnboundSamplers();
  SamplerBindings samplers;
  std::unique_ptr<DeviceShader> passVertexShaders[2];  // for ps_2_0, ps_3_0
  std::vector<std::uint8_t> readBuffer;  // reused by ReadScreenPixels
  // Drawn on the front screen since it was last shown: shown once at the
  // next pump or wait, not after every draw (a present can wait a refresh).
  bool frontScreenChanged = false;
  Camera camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  bool userShaders = false;
  // A stage left empty by selecting a negative handle (a failed load,
  // reported already) makes DrawModel fail quietly; one emptied by
  // releasing its shader is reported.
  struct StageSelection {
    Handle shader = -1;
    bool emptiedByFailedLoad = false;
  };
  StageSelection vertexStage;
  StageSelection pixelStage;
  std::unique_ptr<DeviceShader> builtinVertexShader;
  std::unique_ptr<DeviceShader> builtinPixelShader;
  std::string builtinShadersError;  // why they could not be made; empty before

  TextRasterizer text;
  bool textTried = false;
  bool textAvailable = false;
  RgbaImage textImage;  // reused by every text draw

  int presentedFrames = 0;
  std::chrono::steady_clock::time_point startTime;
  // Reused by every draw, so drawing allocates nothing. The program's
  // registers in it keep what the program set until shutdown.
  ShaderConstants constants;
  // Every register as the program set it: what screen passes run with.
  ShaderConstants programConstants;
};

// Never destroyed: at exit the window system may already be gone (a lost X
// server ends the process from inside Xlib), and tearing the device down then
// would hang. ShutdownLibrary is where everything is freed.
LibraryState& State() {
  static LibraryState& state = *new LibraryState;
  return state;
}

std::string HandleText(Handle handle) { return "handle " + std::to_string(handle); }

int Fail(std::string_view operation, std::string_view detail) {
  ReportFailure(operation, detail);
  return -1;
}

// A handle that names nothing. Negative handles are this library's own
// failure value, already reported where they came from, so using one fails
// quietly; a stale or foreign handle is a caller's mistake and is reported.
int FailHandle(std::string_view operation, Handle handle, std::string_view kind) {
  if (handle < 0) return -1;
  return Fail(operation, "handle " + std::to_string(handle) + " names no " + std::string(kind));
}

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

// A screen to a PNG file; false with "PATH: cause".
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
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  state.userShaders = false;
  state.vertexStage = {};
  state.pixelStage = {};
  state.presentedFrames = 0;
  state.constants = {};
}

Handle LoadShader(std::string_view operation, const char* path, ShaderKind kind) {
  LibraryState& state = State();
  if (!path) return Fail(operation, "no file name given");
  std::vector<std::uint8_t> bytes;
  ShaderObject shader{kind, {}, nullptr, path};
  std::string error;
  if (!LoadShaderFile(path, kind, state.shaderVersion, &bytes, &shader.info, &error)) {
    return Fail(operation, error);
  }
  shader.device = state.driver->CreateShader(kind, bytes, &error);
  if (!shader.device) return Fail(operation, std::string(path) + ": " + error);
  const Handle handle = state.shaders.Add(std::move(shader));
  if (handle < 0) return Fail(operation, std::string(path) + ": too many shaders");
  return handle;
}

int SelectShader(std::string_view operation, Handle handle, ShaderKind kind,
                 LibraryState::StageSelection* stage) {
  *stage = {-1, handle < 0};
  const ShaderObject* shader = State().shaders.Find(handle);
  if (!shader) return FailHandle(operation, handle, "shader");
  if (shader->kind != kind)
    return Fail(operation, HandleText(handle) + " is a shader of the other kind");
  stage->shader = handle;
  return 0;
}

LightObject* FindLight(std::string_view operation, Handle handle) {
  LightObject* light = State().lights.Find(handle);
  if (!light) FailHandle(operation, handle, "light");
  return light;
}

LoadedModel* FindModel(std::string_view operation, Handle handle) {
  LoadedModel* model = State().models.Find(handle);
  if (!model) FailHandle(operation, handle, "model");
  return model;
}

int SetLightColor(std::string_view operation, Handle handle, FloatColor color,
                  FloatColor Light::*member) {
  LightObject* light = FindLight(operation, handle);
  if (!light) return -1;
  light->light.*member = color;
  return 0;
}

Handle AddLight(std::string_view operation, const Light& light) {
  LibraryState& state = State();
  if (static_cast<int>(state.lightsInCreationOrder.size()) >= 4096) {
    return Fail(operation, "too many lights");
  }
  const Handle handle = state.lights.Add(LightObject{light});
  if (handle < 0) return Fail(operation, "too many lights");
  state.lightsInCreationOrder.push_back(handle);
  return handle;
}

void NoteDrawing() {
  LibraryState& state = State();
  if (state.targetScreens.count == 0 && state.drawTarget == Screen::Front) {
    state.frontScreenChanged = true;
  }
}

bool IsDrawTarget(const DeviceTexture* texture) {
  const ScreenTargets& targets = State().targetScreens;
  return std::find(targets.devices.begin(), targets.devices.begin() + targets.count, texture) !=
         targets.devices.begin() + targets.count;
}

// The device textures of samplers first to 15 as bound now, into
// State().samplers; false with one line when one names nothing any more or
// a screen the draw goes into.
bool ResolveSamplers(std::string_view operation, int first) {
  LibraryState& state = State();
  for (int sampler = 0; sampler < kSamplerCount; ++sampler) {
    const auto index = static_cast<std::size_t>(sampler);
    const Handle handle = state.samplerHandles[index];
    DeviceTexture*& device = state.samplers.textures[index];
    device = nullptr;
    if (sampler < first || handle < 0) continue;
    const TextureObject* object = state.screens.Find(handle);
    if (!object) object = state.images.Find(handle);
    if (!object) {
      Fail(operation, "sampler s" + std::to_string(sampler) + ": handle " +
                          std::to_string(handle) + " names no image or screen any more");
      return false;
    }
    if (IsDrawTarget(object->device.get())) {
      Fail(operation, "screen handle " + std::to_string(handle) + " is bound to sampler s" +
                          std::to_string(sampler) + " while it is drawn into");
      return false;
    }
    device = object->device.get();
  }
  return true;
}

// Selects the front or back screen again, as after SelectDrawTarget.
void SelectScreenTarget(Screen screen) {
  LibraryState& state = State();
  state.drawTarget = screen;
  state.targetScreens = {};
  state.targetWidth = kDefaultScreenWidth;
  state.targetHeight = kDefaultScreenHeight;
  state.driver->SelectScreen(screen);
}

bool ToPixelFormat(int format, PixelFormat* pixelFormat) {
  if (format < kScreenFormatRgba8 || format > kScreenFormatR32F) return false;
  *pixelFormat = static_cast<PixelFormat>(format);
  return true;
}

// A size and format a screen or image can have on this device; false with
// one line otherwise.
bool CheckTextureShape(std::string_view operation, int width, int height, int format,
                       PixelFormat* pixelFormat) {
  Driver& driver = *State().driver;
  if (!ToPixelFormat(format, pixelFormat)) {
    Fail(operation, "format " + std::to_string(format) + " is no screen format");
    return false;
  }
  const int maxSize = driver.MaxTextureSize();
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
    Fail(operation, std::to_string(width) + " x " + std::to_string(height) +
                        " is outside the device's sizes (1 to " + std::to_string(maxSize) +
                        " a side)");
    return false;
  }
  if (!driver.HasScreenFormat(*pixelFormat)) {
    Fail(operation, std::string("the device has no ") + PixelFormatName(*pixelFormat) + " screens");
    return false;
  }
  return true;
}

void ShowChangedFrontScreen() {
  LibraryState& state = State();
  if (!state.frontScreenChanged) return;
  state.frontScreenChanged = false;
  state.driver->ShowFrontScreen();
}

bool IsFinite(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Stores registers of the program's own range of one stage.
// Model draws fill the library's registers of the first set over what the
// program put there; passes take the second as it is.
template <std::size_t kRegisters>
int SetProgramConstants(std::string_view operation, int firstRegister, const float* values,
                        int registerCount, int end,
                        std::array<std::array<float, 4>, kRegisters>* drawConstants,
                        std::array<std::array<float, 4>, kRegisters>* programConstants) {
  if (!values) return Fail(operation, "no values given");
  if (registerCount < 1) {
    return Fail(operation, "the register count " + std::to_string(registerCount) + " is below 1");
  }
  if (firstRegister < 0 || firstRegister > end - registerCount) {
    return Fail(operation, std::to_string(registerCount) + " registers from c" +
                               std::to_string(firstRegister) + " are outside c0-c" +
                               std::to_string(end - 1));
  }
  for (auto* constants : {drawConstants, programConstants}) {
    std::copy_n(values, static_cast<std::size_t>(registerCount) * 4,
                (*constants)[static_cast<std::size_t>(firstRegister)].data());
  }
  return 0;
}

}  // namespace
}  // namespace platform

// The operations behind the public header; public_operations.cpp puts the
// checks every operation shares (the library running, tracing) around them.
namespace platform::operations {

bool LibraryRunning() { return State().running; }

int ChangeWindowMode(bool windowed) {
  LibraryState& state = State();
  std::string error;
  if (state.running && !state.driver->SetWindowed(windowed, &error)) {
    return Fail("ChangeWindowMode", "the window mode could not be changed: " + error);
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
  state.driver = CreateDriver();
  WindowSettings window;
  window.width = kDefaultScreenWidth;
  window.height = kDefaultScreenHeight;
  window.windowed = state.windowed;
  window.title = ProgramName();
  window.vsync = state.settings.vsync;
  window.shaderProfile = state.settings.shaderProfile;
  std::string error;
  if (!state.driver || !state.driver->Open(window, &error)) {
    state.driver.reset();
    return Fail("InitializeLibrary", error.empty() ? "no driver" : error);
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

// The built-in pair is made on first use, so programs with their own shaders
// never pay for compiling it. false with the reason once they cannot be made.
static bool PrepareBuiltinShaders(std::string_view* reason) {
  LibraryState& state = State();
  if (state.builtinVertexShader && state.builtinPixelShader) return true;
  if (state.shaderVersion < kShaderVersion2) {
    *reason = "the device runs no shaders, so models cannot be drawn";
    return false;
  }
  if (!state.builtinShadersError.empty()) {
    *reason = state.builtinShadersError;
    return false;
  }
  std::string error;
  state.builtinVertexShader =
      state.driver->CreateShader(ShaderKind::Vertex, BuiltinModelVertexShader(), &error);
  if (state.builtinVertexShader) {
    state.builtinPixelShader =
        state.driver->CreateShader(ShaderKind::Pixel, BuiltinModelPixelShader(), &error);
  }
  if (state.builtinVertexShader && state.builtinPixelShader &&
      !state.driver->LinkShaders(*state.builtinVertexShader, *state.builtinPixelShader, &error)) {
    state.builtinPixelShader.reset();
  }
  if (!state.builtinVertexShader || !state.builtinPixelShader) {
    state.builtinVertexShader.reset();
    state.builtinShadersError = "the built-in model shaders failed: " + error;
    *reason = state.builtinShadersError;
    return false;
  }
  return true;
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

int GetShaderVersion() { return State().running ? State().shaderVersion : 0; }

int ProcessMessages() {
  LibraryState& state = State();
  if (!state.running || state.windowClosed) return -1;
  ShowChangedFrontScreen();
  if (!state.driver->PumpEvents()) {
    state.windowClosed = true;
    return -1;
  }
  state.driver->Input().StartFrame();
  return 0;
}

int GetKeyPressCount(int key) {
  LibraryState& state = State();
  return state.running ? state.driver->Input().KeyPresses(key) : 0;
}

int GetMousePosition(int* x, int* y) {
  LibraryState& state = State();
  if (!x || !y) return Fail("GetMousePosition", "no place for the result given");
  *x = state.driver->Input().MouseX();
  *y = state.driver->Input().MouseY();
  return 0;
}

int IsMouseButtonDown(int button) {
  LibraryState& state = State();
  return state.running && state.driver->Input().IsMouseButtonDown(button) ? 1 : 0;
}

int GetMouseButtonPressCount(int button) {
  LibraryState& state = State();
  return state.running ? state.driver->Input().MouseButtonPresses(button) : 0;
}

int GetMouseWheelNotches() {
  LibraryState& state = State();
  return state.running ? state.driver->Input().WheelNotches() : 0;
}

double GetElapsedSeconds() {
  LibraryState& state = State();
  if (!state.running) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state.startTime).count();
}

int IsKeyDown(int key) {
  LibraryState& state = State();
  if (!state.running || key < 0 || key > 0xFF) return 0;
  return state.driver->IsKeyDown(key) ? 1 : 0;
}

int WaitForKey() {
  LibraryState& state = State();
  // Presses from before the wait are read and dropped before the screen is
  // shown, so that every press after it counts, even one read late.
  if (state.windowClosed || !state.driver->PumpEvents()) {
    state.windowClosed = true;
    return -1;
  }
  state.driver->TakeInputPress();
  if ((state.targetScreens.count == 0 && state.drawTarget == Screen::Front) ||
      state.frontScreenChanged) {
    state.frontScreenChanged = false;
    state.driver->ShowFrontScreen();
  }
  WriteCapture(Screen::Front, "front.png");
  constexpr int kPollMilliseconds = 10;
  // A new press, held or so brief that it came and went between two polls;
  // a key still held from before counts only once every button was up.
  for (bool released = false;;) {
    if (state.windowClosed || !state.driver->PumpEvents()) {
      state.windowClosed = true;
      return -1;
    }
    const bool down = state.driver->IsAnyInputDown();
    const bool pressed = state.driver->TakeInputPress();
    if (pressed || (released && down)) return 0;
    if (!down) released = true;
    state.driver->WaitForEvents(kPollMilliseconds);
  }
}

PackedColor GetPackedColor(int red, int green, int blue) {
  auto channel = [](int value) { return static_cast<PackedColor>(std::clamp(value, 0, 255)); };
  return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

static int DrawDecodedText(std::string_view operation, int x, int y, const char* text,
                           std::u32string (*decode)(std::string_view), PackedColor color,
                           PackedColor edgeColor) {
  LibraryState& state = State();
  if (!text) return Fail(operation, "no text given");
  if (state.targetScreens.count > 0)
    return Fail(operation, "text is drawn on the front and back screens only");
  if (!state.textTried) {
    state.textTried = true;
    std::string error;
    state.textAvailable = state.text.Open(&error);
    if (!state.textAvailable) ReportFailure(operation, error);
  }
  if (!state.textAvailable) return -1;
  const TextImage image = state.text.Render(decode(text), edgeColor != 0);
  if (ComposeText(image, x + image.offsetX, y + image.offsetY, color, edgeColor,
                  kDefaultScreenWidth, kDefaultScreenHeight, &state.textImage)) {
    state.driver->DrawImage(state.textImage);
    NoteDrawing();
  }
  return 0;
}

int DrawTextString(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return DrawDecodedText("DrawTextString", x, y, text, DecodeShiftJis, color, edgeColor);
}

int DrawTextStringUtf8(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return DrawDecodedText("DrawTextStringUtf8", x, y, text, DecodeUtf8, color, edgeColor);
}

int SaveScreenShot(const char* path) {
  LibraryState& state = State();
  if (!path || !*path) return Fail("SaveScreenShot", "no file name given");
  std::string error;
  if (state.targetScreens.count > 0) {
    // The first selected screen, its channels clamped to 0-1 as 8 bits.
    const int width = state.targetWidth, height = state.targetHeight;
    std::vector<float> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (ReadScreenPixels(state.targetScreens.handles[0], 0, 0, width, height, rgba.data()) != 0)
      return -1;
    std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c)
        rgb[o++] = static_cast<std::uint8_t>(std::lround(std::clamp(rgba[i + c], 0.0f, 1.0f) * 255));
    }
    if (!WritePng(path, width, height, rgb, &error)) return Fail("SaveScreenShot", error);
    return 0;
  }
  if (!WriteScreenPng(state.drawTarget, path, &error)) return Fail("SaveScreenShot", error);
  return 0;
}

static int SelectScreens(std::string_view operation, const Handle* screens, int count);

int SelectDrawTarget(int target) {
  LibraryState& state = State();
  if (target >= 0) return SelectScreens("SelectDrawTarget", &target, 1);
  if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail("SelectDrawTarget", "target " + std::to_string(target) + " is no screen");
  }
  SelectScreenTarget(target == kDrawTargetFront ? Screen::Front : Screen::Back);
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  return 0;
}

static int SelectScreens(std::string_view operation, const Handle* screens, int count) {
  LibraryState& state = State();
  if (!screens) return Fail(operation, "no screens given");
  const int most = std::min(kMaxDrawTargets, state.driver->MaxDrawTargets());
  if (count < 1 || count > most) {
    return Fail(operation, std::to_string(count) + " screens: the device draws into 1 to " +
                                std::to_string(most) + " at once");
  }
  ScreenTargets targets;
  targets.count = count;
  const TextureObject* first = nullptr;
  for (int i = 0; i < count; ++i) {
    const TextureObject* screen = state.screens.Find(screens[i]);
    if (!screen) return FailHandle(operation, screens[i], "screen");
    for (int j = 0; j < i; ++j) {
      if (targets.handles[static_cast<std::size_t>(j)] == screens[i])
        return Fail(operation, "screen " + HandleText(screens[i]) + " is given twice");
    }
    if (!first) first = screen;
    if (screen->width != first->width || screen->height != first->height ||
        BytesPerPixel(screen->format) != BytesPerPixel(first->format)) {
      return Fail(operation, "the screens differ in size or in bytes a pixel");
    }
    targets.handles[static_cast<std::size_t>(i)] = screens[i];
    targets.devices[static_cast<std::size_t>(i)] = screen->device.get();
  }
  state.targetScreens = targets;
  state.targetWidth = first->width;
  state.targetHeight = first->height;
  state.driver->SelectScreens(
      std::span<DeviceTexture* const>(targets.devices.data(), static_cast<std::size_t>(count)));
  state.camera = DefaultCamera(first->width, first->height);
  return 0;
}

int SelectDrawTargets(const Handle* screens, int count) {
  return SelectScreens("SelectDrawTargets", screens, count);
}

Handle MakeScreen(int width, int height, int format) {
  LibraryState& state = State();
  PixelFormat pixelFormat;
  if (!CheckTextureShape("MakeScreen", width, height, format, &pixelFormat)) return -1;
  std::string error;
  TextureObject screen{state.driver->CreateScreen(width, height, pixelFormat, &error), width,
                       height, pixelFormat};
  if (!screen.device) return Fail("MakeScreen", error);
  const Handle handle = state.screens.Add(std::move(screen));
  if (handle < 0) return Fail("MakeScreen", "too many screens");
  return handle;
}

int ReleaseScreen(Handle screen) {
  LibraryState& state = State();
  const TextureObject* object = state.screens.Find(screen);
  if (!object) return FailHandle("ReleaseScreen", screen, "screen");
  if (IsDrawTarget(object->device.get())) SelectScreenTarget(Screen::Back);
  state.screens.Remove(screen);
  return 0;
}

Handle LoadImage(const char* path) {
  LibraryState& state = State();
  if (!path) return Fail("LoadImage", "no file name given");
  MaterialImage named;
  named.file = path;
  ImageFileReader reader;
  const std::shared_ptr<const DecodedImage> decoded = reader.Read(&named);
  if (!decoded) return Fail("LoadImage", std::string(path) + ": " + named.error);
  if (!named.note.empty()) ReportFailure("LoadImage", std::string(path) + ": " + named.note);
  TexelImage image = decoded->image;
  const int maxSize = state.driver->MaxTextureSize();
  if (image.width > maxSize || image.height > maxSize) {
    bool scaledDown = false;
    image = std::move(BuildTextureLevels(std::move(image), maxSize, &scaledDown).levels.front());
    ReportFailure("LoadImage", std::string(path) + ": " + std::to_string(named.width) + " x " +
                                   std::to_string(named.height) +
                                   " is above the device's largest texture size " +
                                   std::to_string(maxSize) + "; scaled down to " +
                                   std::to_string(image.width) + " x " +
                                   std::to_string(image.height));
  }
  std::string error;
  TextureObject object{state.driver->CreateImage(image.width, image.height, PixelFormat::Rgba8,
                                                 image.pixels, &error),
                       image.width, image.height, PixelFormat::Rgba8};
  if (!object.device) return Fail("LoadImage", std::string(path) + ": " + error);
  const Handle handle = state.images.Add(std::move(object));
  if (handle < 0) return Fail("LoadImage", std::string(path) + ": too many images");
  return handle;
}

Handle CreateImage(int width, int height, int format, const void* pixels) {
  LibraryState& state = State();
  PixelFormat pixelFormat;
  if (!CheckTextureShape("CreateImage", width, height, format, &pixelFormat)) return -1;
  if (!pixels) return Fail("CreateImage", "no pixels given");
  const std::span<const std::uint8_t> bytes(
      static_cast<const std::uint8_t*>(pixels),
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
          BytesPerPixel(pixelFormat));
  std::string error;
  TextureObject image{state.driver->CreateImage(width, height, pixelFormat, bytes, &error), width,
                      height, pixelFormat};
  if (!image.device) return Fail("CreateImage", error);
  const Handle handle = state.images.Add(std::move(image));
  if (handle < 0) return Fail("CreateImage", "too many images");
  return handle;
}

int GetImageSize(Handle imageOrScreen, int* width, int* height) {
  LibraryState& state = State();
  const TextureObject* object = state.images.Find(imageOrScreen);
  if (!object) object = state.screens.Find(imageOrScreen);
  if (!object) return FailHandle("GetImageSize", imageOrScreen, "image or screen");
  if (!width || !height) return Fail("GetImageSize", "no place for the result given");
  *width = object->width;
  *height = object->height;
  return 0;
}

int ReleaseImage(Handle image) {
  if (!State().images.Remove(image)) return FailHandle("ReleaseImage", image, "image");
  return 0;
}

int SetShaderTexture(int sampler, Handle imageOrScreen) {
  LibraryState& state = State();
  if (sampler < 0 || sampler >= kSamplerCount) {
    return Fail("SetShaderTexture", "sampler " + std::to_string(sampler) + " is not s0-s15");
  }
  // -1, the failure value of LoadImage as well, unbinds.
  if (imageOrScreen < -1 ||
      (imageOrScreen >= 0 && !state.images.Find(imageOrScreen) &&
       !state.screens.Find(imageOrScreen))) {
    return Fail("SetShaderTexture", HandleText(imageOrScreen) + " names no image or screen");
  }
  state.samplerHandles[static_cast<std::size_t>(sampler)] = imageOrScreen;
  return 0;
}

int SetSamplerState(int sampler, int filter, int address) {
  if (sampler < 0 || sampler >= kSamplerCount) {
    return Fail("SetSamplerState", "sampler " + std::to_string(sampler) + " is not s0-s15");
  }
  if (filter < kFilterPoint || filter > kFilterAnisotropic) {
    return Fail("SetSamplerState", "filter " + std::to_string(filter) + " is none of kFilter...");
  }
  if (address < kAddressWrap || address > kAddressBorder) {
    return Fail("SetSamplerState",
                "address mode " + std::to_string(address) + " is none of kAddress...");
  }
  State().samplers.states[static_cast<std::size_t>(sampler)] = {
      static_cast<TextureFilter>(filter), static_cast<TextureAddress>(address)};
  return 0;
}

// The library's vertex stage for a pixel shader of the version; null with
// one line when it cannot be made or linked.
static DeviceShader* PassVertexShader(std::string_view operation, ShaderObject& pixel) {
  LibraryState& state = State();
  std::unique_ptr<DeviceShader>& shader = state.passVertexShaders[pixel.info.version >= 300];
  std::string error;
  if (!shader) {
    shader = state.driver->CreateShader(ShaderKind::Vertex,
                                        BuiltinPassVertexShader(pixel.info.version), &error);
    if (!shader) {
      Fail(operation, "the library's pass vertex shader failed: " + error);
      return nullptr;
    }
  }
  if (!state.driver->LinkShaders(*shader, *pixel.device, &error)) {
    Fail(operation, pixel.name + " cannot be drawn with the library's vertex stage: " + error);
    return nullptr;
  }
  return shader.get();
}

int DrawScreenQuad(Handle pixelShader) {
  LibraryState& state = State();
  constexpr std::string_view kOperation = "DrawScreenQuad";
  ShaderObject* pixel = state.shaders.Find(pixelShader);
  if (!pixel) return FailHandle(kOperation, pixelShader, "shader");
  if (pixel->kind != ShaderKind::Pixel)
    return Fail(kOperation, HandleText(pixelShader) + " is a vertex shader");
  DeviceShader* vertex = PassVertexShader(kOperation, *pixel);
  if (!vertex || !ResolveSamplers(kOperation, 0)) return -1;
  // Two triangles over the target, corner to corner.
  const int width = state.targetWidth, height = state.targetHeight;
  const ClipPoint topLeft = PixelToClip(0, 0, width, height);
  const ClipPoint bottomRight =
      PixelToClip(static_cast<float>(width), static_cast<float>(height), width, height);
  const PassVertex a{topLeft.x, topLeft.y, 0, 1, 0, 0};
  const PassVertex b{bottomRight.x, topLeft.y, 0, 1, 1, 0};
  const PassVertex c{topLeft.x, bottomRight.y, 0, 1, 0, 1};
  const PassVertex d{bottomRight.x, bottomRight.y, 0, 1, 1, 1};
  const std::array<PassVertex, 6> quad{a, b, c, c, b, d};
  state.driver->DrawPass(quad, *vertex, *pixel->device, state.programConstants, state.samplers,
                         BlendMode::None);
  NoteDrawing();
  return 0;
}

int ReadScreenPixels(int target, int x, int y, int width, int height, float* rgba) {
  LibraryState& state = State();
  constexpr std::string_view kOperation = "ReadScreenPixels";
  if (!rgba) return Fail(kOperation, "no place for the pixels given");
  const TextureObject* screen = nullptr;
  int screenWidth = kDefaultScreenWidth, screenHeight = kDefaultScreenHeight;
  if (target >= 0) {
    screen = state.screens.Find(target);
    if (!screen) return FailHandle(kOperation, target, "screen");
    screenWidth = screen->width;
    screenHeight = screen->height;
  } else if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail(kOperation, "target " + std::to_string(target) + " is no screen");
  }
  if (width < 1 || height < 1 || x < 0 || y < 0 || x > screenWidth - width ||
      y > screenHeight - height) {
    return Fail(kOperation, "the rectangle " + std::to_string(width) + " x " +
                                std::to_string(height) + " at (" + std::to_string(x) + ", " +
                                std::to_string(y) + ") is not on the " +
                                std::to_string(screenWidth) + " x " +
                                std::to_string(screenHeight) + " screen");
  }
  std::string error;
  const auto pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (screen) {
    state.readBuffer.resize(pixelCount * BytesPerPixel(screen->format));
    if (!state.driver->ReadScreenRectangle(*screen->device, x, y, width, height, state.readBuffer,
                                           &error)) {
      return Fail(kOperation, "the screen could not be read: " + error);
    }
    PixelsToFloatRgba(screen->format, state.readBuffer, rgba);
    return 0;
  }
  RgbImage image;
  if (!state.driver->ReadScreen(target == kDrawTargetFront ? Screen::Front : Screen::Back, &image,
                                &error)) {
    return Fail(kOperation, "the screen could not be read: " + error);
  }
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in =
        image.pixels.data() +
        (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(image.width) +
         static_cast<std::size_t>(x)) *
            3;
    for (int column = 0; column < width; ++column, in += 3, rgba += 4) {
      for (int c = 0; c < 3; ++c) rgba[c] = static_cast<float>(in[c]) / 255.0f;
      rgba[3] = 1.0f;
    }
  }
  return 0;
}

int ClearDrawTarget() {
  LibraryState& state = State();
  state.driver->Clear();
  NoteDrawing();
  return 0;
}

int PresentBackBuffer() {
  LibraryState& state = State();
  ++state.presentedFrames;
  const auto& frames = state.settings.captureFrames;
  if (std::binary_search(frames.begin(), frames.end(), state.presentedFrames)) {
    WriteCapture(Screen::Back, "frame-" + std::to_string(state.presentedFrames) + ".png");
  }
  state.driver->Present();
  if (state.pacer) state.pacer->FramePresented();
  return 0;
}

Handle LoadVertexShader(const char* path) {
  return LoadShader("LoadVertexShader", path, ShaderKind::Vertex);
}

Handle LoadPixelShader(const char* path) {
  return LoadShader("LoadPixelShader", path, ShaderKind::Pixel);
}

int ReleaseShader(Handle shader) {
  LibraryState& state = State();
  if (!state.shaders.Remove(shader)) return FailHandle("ReleaseShader", shader, "shader");
  for (LibraryState::StageSelection* stage : {&state.vertexStage, &state.pixelStage}) {
    if (stage->shader == shader) *stage = {};
  }
  return 0;
}

int UseUserShadersForModels(bool enable) {
  State().userShaders = enable;
  return 0;
}

int SelectVertexShader(Handle shader) {
  return SelectShader("SelectVertexShader", shader, ShaderKind::Vertex, &State().vertexStage);
}

int SelectPixelShader(Handle shader) {
  return SelectShader("SelectPixelShader", shader, ShaderKind::Pixel, &State().pixelStage);
}

Handle LoadModel(const char* path) {
  LibraryState& state = State();
  if (!path) return Fail("LoadModel", "no file name given");
  Model model;
  std::string error;
  if (!LoadModelFile(path, &model, &error)) return Fail("LoadModel", error);
  LoadedModel object;
  object.mesh = state.driver->CreateMesh(model, &error);
  if (!object.mesh) return Fail("LoadModel", std::string(path) + ": " + error);
  object.info = {model.counts.objects, model.counts.vertices, model.counts.faces, 0, 0};
  object.parts = model.parts;
  object.vertexColors = model.vertexColors;
  const std::vector<MaterialTextures> textures =
      state.textures.LoadMaterialTextures(*state.driver, model, path);
  {
    std::map<std::string, bool> images;  // file name as written -> in use
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
      const ModelMaterial& material = model.materials[i];
      if (!material.texture.empty()) images[material.texture] |= textures[i].texture != nullptr;
      if (!material.bump.empty()) images[material.bump] |= textures[i].bump != nullptr;
    }
    for (const auto& [name, found] : images)
      ++(found ? object.info.texturesFound : object.info.texturesMissing);
  }
  for (const MeshPart& part : model.parts) {
    const bool known =
        part.material >= 0 && part.material < static_cast<int>(model.materials.size());
    const ModelMaterial* material =
        known ? &model.materials[static_cast<std::size_t>(part.material)] : nullptr;
    object.partMaterials.push_back(SurfaceMaterialFrom(material));
    PartSurface surface;
    if (known) surface.textures = textures[static_cast<std::size_t>(part.material)];
    surface.blended = object.partMaterials.back().diffuse.a < 1.0f ||
                      (surface.textures.texture && surface.textures.texture->translucent);
    object.partSurfaces.push_back(std::move(surface));
  }
  for (bool blended : {false, true}) {
    for (std::size_t i = 0; i < object.parts.size(); ++i) {
      if (object.partSurfaces[i].blended == blended && TriangleCount(object.parts[i]) > 0) {
        object.drawOrder.push_back(i);
      }
    }
  }
  object.boundsMin = {model.boundsMin[0], model.boundsMin[1], model.boundsMin[2]};
  object.boundsMax = {model.boundsMax[0], model.boundsMax[1], model.boundsMax[2]};
  const Handle handle = state.models.Add(std::move(object));
  if (handle < 0) return Fail("LoadModel", std::string(path) + ": too many models");
  return handle;
}

int GetModelInfo(Handle model, ModelInfo* info) {
  const LoadedModel* object = FindModel("GetModelInfo", model);
  if (!object) return -1;
  if (!info) return Fail("GetModelInfo", "no place for the result given");
  *info = object->info;
  return 0;
}

int ReleaseModel(Handle model) {
  if (!State().models.Remove(model)) return FailHandle("ReleaseModel", model, "model");
  return 0;
}

int SetModelPosition(Handle model, Vector position) {
  LoadedModel* object = FindModel("SetModelPosition", model);
  if (!object) return -1;
  if (!IsFinite(position)) return Fail("SetModelPosition", "the position is not finite");
  object->position = position;
  return 0;
}

int SetModelRotation(Handle model, Vector radians) {
  LoadedModel* object = FindModel("SetModelRotation", model);
  if (!object) return -1;
  if (!IsFinite(radians)) return Fail("SetModelRotation", "the angles are not finite");
  object->rotation = radians;
  return 0;
}

int SetModelScale(Handle model, Vector scale) {
  LoadedModel* object = FindModel("SetModelScale", model);
  if (!object) return -1;
  if (!IsFinite(scale) || scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) {
    return Fail("SetModelScale", "the scale is zero or not finite");
  }
  object->scale = scale;
  return 0;
}

int GetModelBounds(Handle model, Vector* minimum, Vector* maximum) {
  const LoadedModel* object = FindModel("GetModelBounds", model);
  if (!object) return -1;
  if (!minimum || !maximum) return Fail("GetModelBounds", "no place for the result given");
  *minimum = object->boundsMin;
  *maximum = object->boundsMax;
  return 0;
}

int DrawModel(Handle model) {
  LibraryState& state = State();
  LoadedModel* object = FindModel("DrawModel", model);
  if (!object) return -1;
  DeviceShader* vertexShader = nullptr;
  DeviceShader* pixelShader = nullptr;
  if (state.userShaders) {
    ShaderObject* userVertex = state.shaders.Find(state.vertexStage.shader);
    ShaderObject* userPixel = state.shaders.Find(state.pixelStage.shader);
    if ((!userVertex && state.vertexStage.emptiedByFailedLoad) ||
        (!userPixel && state.pixelStage.emptiedByFailedLoad)) {
      return -1;
    }
    if (!userVertex || !userPixel) {
      return Fail("DrawModel", std::string("user shaders are on but no ") +
                                   (userVertex ? "pixel" : "vertex") + " shader is selected");
    }
    std::string linkError;
    if (!CheckShaderLink(userVertex->info, userPixel->info, &linkError) ||
        !state.driver->LinkShaders(*userVertex->device, *userPixel->device, &linkError)) {
      return Fail("DrawModel", userVertex->name + " and " + userPixel->name +
                                   " cannot be drawn together: " + linkError);
    }
    vertexShader = userVertex->device.get();
    pixelShader = userPixel->device.get();
  } else if (std::string_view reason; PrepareBuiltinShaders(&reason)) {
    vertexShader = state.builtinVertexShader.get();
    pixelShader = state.builtinPixelShader.get();
  } else {
    return Fail("DrawModel", reason);
  }

  std::array<const Light*, kMaxLights> enabled{};
  std::size_t count = 0;
  if (state.defaultLightEnabled) enabled[count++] = &state.defaultLight;
  for (Handle handle : state.lightsInCreationOrder) {
    if (count == enabled.size()) break;
    const LightObject* light = state.lights.Find(handle);
    if (light && light->light.enabled) enabled[count++] = &light->light;
  }

  DrawInputs inputs{WorldMatrix(object->scale, object->rotation, object->position),
                    &state.camera,
                    {},
                    state.globalAmbient,
                    std::span<const Light* const>(enabled.data(), count)};
  inputs.vertexColors = object->vertexColors;
  DeviceTexture* white = state.textures.White(*state.driver);
  if (!white) return Fail("DrawModel", "the device could not store a 1 x 1 texture");
  if (!ResolveSamplers("DrawModel", 2)) return -1;
  for (std::size_t i : object->drawOrder) {
    // The matrices and lights are the model's; only the material changes
    // from one part to the next.
    if (i == object->drawOrder.front()) {
      inputs.material = object->partMaterials[i];
      FillShaderConstants(inputs, &state.constants);
    } else {
      FillMaterialConstants(object->partMaterials[i], &state.constants);
    }
    const MaterialTextures& textures = object->partSurfaces[i].textures;
    const DrawSurface surface{textures.texture ? textures.texture->device.get() : white,
                              textures.bump ? textures.bump->device.get() : white,
                              object->partSurfaces[i].blended, &state.samplers};
    state.driver->DrawMesh(*object->mesh, object->parts[i], *vertexShader, *pixelShader,
                           state.constants, surface);
  }
  NoteDrawing();
  return 0;
}

int SetVertexShaderConstants(int firstRegister, const float* values, int registerCount) {
  LibraryState& state = State();
  return SetProgramConstants("SetVertexShaderConstants", firstRegister, values, registerCount,
                             registers::kVertexRegisterCount, &state.constants.vertex,
                             &state.programConstants.vertex);
}

int SetPixelShaderConstants(int firstRegister, const float* values, int registerCount) {
  LibraryState& state = State();
  const int end = state.shaderVersion >= kShaderVersion3 ? registers::kPixelRegisterCount3
                                                         : registers::kPixelRegisterCount2;
  return SetProgramConstants("SetPixelShaderConstants", firstRegister, values, registerCount, end,
                             &state.constants.pixel, &state.programConstants.pixel);
}

int SetCameraPositionAndTarget(Vector position, Vector target) {
  Camera& camera = State().camera;
  if (!IsFinite(position) || !IsFinite(target) ||
      !CameraViewMatrix(position, target, &camera.view)) {
    return Fail("SetCameraPositionAndTarget", "position and target make no view");
  }
  camera.eye = position;
  camera.target = target;
  return 0;
}

int GetCameraPosition(Vector* position) {
  if (!position) return Fail("GetCameraPosition", "no place for the result given");
  *position = State().camera.eye;
  return 0;
}

int GetCameraTarget(Vector* target) {
  if (!target) return Fail("GetCameraTarget", "no place for the result given");
  *target = State().camera.target;
  return 0;
}

int SetCameraPerspective(float verticalFieldOfView, float nearPlane, float farPlane) {
  Camera& camera = State().camera;
  if (!PerspectiveMatrix(verticalFieldOfView, camera.aspect, nearPlane, farPlane,
                         &camera.projection)) {
    return Fail("SetCameraPerspective", "the values make no projection");
  }
  camera.verticalFieldOfView = verticalFieldOfView;
  camera.nearPlane = nearPlane;
  camera.farPlane = farPlane;
  return 0;
}

int EnableDefaultLight(bool enable) {
  State().defaultLightEnabled = enable;
  return 0;
}

Handle CreateDirectionalLight(Vector direction) {
  Light light;
  if (!MakeDirectionalLight(direction, &light)) {
    return Fail("CreateDirectionalLight", "the direction is zero or not finite");
  }
  return AddLight("CreateDirectionalLight", light);
}

Handle CreatePointLight(Vector position, float range, float attenuation0, float attenuation1,
                        float attenuation2) {
  Light light;
  if (!MakePointLight(position, range, attenuation0, attenuation1, attenuation2, &light)) {
    return Fail("CreatePointLight", "position, range or attenuation out of range");
  }
  return AddLight("CreatePointLight", light);
}

int DeleteLight(Handle light) {
  LibraryState& state = State();
  if (!state.lights.Remove(light)) return FailHandle("DeleteLight", light, "light");
  std::erase(state.lightsInCreationOrder, light);
  return 0;
}

int EnableLight(Handle light, bool enable) {
  LightObject* object = FindLight("EnableLight", light);
  if (!object) return -1;
  object->light.enabled = enable;
  return 0;
}

int SetLightAmbientColor(Handle light, FloatColor color) {
  return SetLightColor("SetLightAmbientColor", light, color, &Light::ambient);
}

int SetLightDiffuseColor(Handle light, FloatColor color) {
  return SetLightColor("SetLightDiffuseColor", light, color, &Light::diffuse);
}

int SetLightSpecularColor(Handle light, FloatColor color) {
  return SetLightColor("SetLightSpecularColor", light, color, &Light::specular);
}

int SetLightPosition(Handle light, Vector position) {
  LightObject* object = FindLight("SetLightPosition", light);
  if (!object) return -1;
  if (object->light.type == LightType::Directional) {
    return Fail("SetLightPosition", HandleText(light) + " is a directional light");
  }
  if (!IsFinite(position)) return Fail("SetLightPosition", "the position is not finite");
  object->light.position = position;
  return 0;
}

int SetLightDirection(Handle light, Vector direction) {
  LightObject* object = FindLight("SetLightDirection", light);
  if (!object) return -1;
  if (object->light.type == LightType::Point) {
    return Fail("SetLightDirection", HandleText(light) + " is a point light");
  }
  if (!Normalize(direction, &object->light.direction)) {
    return Fail("SetLightDirection", "the direction is zero or not finite");
  }
  return 0;
}

}  // namespace platform::operations
