// The public operations over the core and the build's driver. This layer owns
// every handle, the camera, the lights and the settings; the driver draws.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <string>
#ifdef _WIN32
#include <windows.h>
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
#include "model.h"
#include "model_textures.h"
#include "operations.h"
#include "png_writer.h"
#include "screen_image.h"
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

  Light defaultLight = DefaultLight();
  bool defaultLightEnabled = true;
  FloatColor globalAmbient{0, 0, 0, 0};

  Screen drawTarget = Screen::Front;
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
  if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) ||
      !std::isfinite(color.a)) {
    return Fail(operation, "the colour is not finite");
  }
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
  if (State().drawTarget == Screen::Front) State().frontScreenChanged = true;
}

void ShowChangedFrontScreen() {
  LibraryState& state = State();
  if (!state.frontScreenChanged) return;
  state.frontScreenChanged = false;
  state.driver->ShowFrontScreen();
}

bool IsFinite(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Stores registers of the program's own range of one stage.
template <std::size_t kRegisters>
int SetProgramConstants(std::string_view operation, int firstRegister, const float* values,
                        int registerCount, int firstFree, int endFree,
                        std::array<std::array<float, 4>, kRegisters>* constants) {
  if (!values) return Fail(operation, "no values given");
  const std::string freeRange =
      "c" + std::to_string(firstFree) + "-c" + std::to_string(endFree - 1);
  if (registerCount < 1) {
    return Fail(operation, "the register count " + std::to_string(registerCount) + " is below 1");
  }
  if (firstRegister < firstFree || firstRegister > endFree - registerCount) {
    return Fail(operation, std::to_string(registerCount) + " registers from c" +
                               std::to_string(firstRegister) + " are outside the program's " +
                               freeRange);
  }
  std::copy_n(values, static_cast<std::size_t>(registerCount) * 4,
              (*constants)[static_cast<std::size_t>(firstRegister)].data());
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
  if (state.drawTarget == Screen::Front || state.frontScreenChanged) {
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
  if (!state.textTried) {
    state.textTried = true;
    std::string error;
    state.textAvailable = state.text.Open(&error);
    if (!state.textAvailable) ReportFailure(operation, error);
  }
  if (!state.textAvailable) return -1;
  const TextImage image = state.text.Render(decode(text), edgeColor != 0);
  // x and y may be anywhere in the range of int, the outline's offset too:
  // clamped far off the screen, the sums cannot overflow.
  const auto corner = [](int at, int offset) {
    constexpr std::int64_t kFarOff = std::int64_t{1} << 30;
    return static_cast<int>(std::clamp(std::int64_t{at} + offset, -kFarOff, kFarOff));
  };
  if (ComposeText(image, corner(x, image.offsetX), corner(y, image.offsetY), color, edgeColor,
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
  if (!WriteScreenPng(state.drawTarget, path, &error)) return Fail("SaveScreenShot", error);
  return 0;
}

int SelectDrawTarget(int target) {
  LibraryState& state = State();
  if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail("SelectDrawTarget", "target " + std::to_string(target) + " is no screen");
  }
  state.drawTarget = target == kDrawTargetFront ? Screen::Front : Screen::Back;
  state.driver->SelectScreen(state.drawTarget);
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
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

static Handle LoadModelOrThrow(const char* path);

Handle LoadModel(const char* path) {
  if (!path) return Fail("LoadModel", "no file name given");
  // Whatever was made for the model so far is freed on the way out.
  try {
    return LoadModelOrThrow(path);
  } catch (const std::bad_alloc&) {
    return Fail("LoadModel", std::string(path) + ": out of memory");
  }
}

static Handle LoadModelOrThrow(const char* path) {
  LibraryState& state = State();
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
                              object->partSurfaces[i].blended};
    state.driver->DrawMesh(*object->mesh, object->parts[i], *vertexShader, *pixelShader,
                           state.constants, surface);
  }
  NoteDrawing();
  return 0;
}

int SetVertexShaderConstants(int firstRegister, const float* values, int registerCount) {
  return SetProgramConstants("SetVertexShaderConstants", firstRegister, values, registerCount,
                             registers::kVertexFirstFree, registers::kVertexRegisterCount,
                             &State().constants.vertex);
}

int SetPixelShaderConstants(int firstRegister, const float* values, int registerCount) {
  const int end = State().shaderVersion >= kShaderVersion3 ? registers::kPixelRegisterCount3
                                                           : registers::kPixelRegisterCount2;
  return SetProgramConstants("SetPixelShaderConstants", firstRegister, values, registerCount,
                             registers::kPixelFirstFree, end, &State().constants.pixel);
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
