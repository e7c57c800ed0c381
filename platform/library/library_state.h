// The library's state: every handle, the camera, the lights, the settings
// and the driver, kept by the operations in the *_operations.cpp files, and
// the helpers those share.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame_pacer.h"
#include "base/handle_pool.h"
#include "base/settings.h"
#include "driver.h"
#include "image/screen_image.h"
#include "image/screen_pixels.h"
#include "model/model.h"
#include "model_textures.h"
#include "scene/camera.h"
#include "scene/lighting.h"
#include "shadekit.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_constants.h"
#include "text/text.h"

namespace shadekit {

struct ShaderObject {
  ShaderKind kind;
  ShaderInfo info;
  std::unique_ptr<DeviceShader> device;
  std::string name;  // the path it was loaded from, for messages
  std::vector<ShaderConstantSymbol> constants;  // its constant table
  std::string constantsError;  // why the table could not be read, if it could not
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

std::array<Handle, kSamplerCount> UnboundSamplers();

struct LibraryState {
  bool windowed = true;
  std::optional<std::string> windowTitle;  // the program's; unset: its file name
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
  BlendMode blendMode = BlendMode::Alpha;  // of blended 2D draws and models
  bool userShadersFor2D = false;
  std::unique_ptr<DeviceShader> spritePixelShader;  // the library's 2D shader
  // Consecutive 2D draws of one image, blend and shader, drawn as one pass
  // before any other operation runs (DrawBatchedImages).
  struct ImageBatch {
    std::vector<PassVertex> vertices;  // kept, so a frame allocates nothing
    Handle image = -1;
    DeviceTexture* texture = nullptr;
    BlendMode blend = BlendMode::None;
    DeviceShader* vertexShader = nullptr;
    DeviceShader* pixelShader = nullptr;
  } batch;
  // Drawn on the front screen since it was last shown: shown once at the
  // next pump or wait, not after every draw (a present can wait a refresh).
  bool frontScreenChanged = false;
  // What the window shows (nothing at first): the front screen is shown
  // again when the window asks to be repainted.
  std::optional<Screen> shownScreen;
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
LibraryState& State();

std::string HandleText(Handle handle);

// The public operation being run, as shadekit.h spells it (the wrapper in
// public_operations.cpp records it), for failure lines.
std::string_view CurrentOperation();
// Reports "Operation: detail" for the current operation and returns -1.
int Fail(std::string_view detail);
// A handle that names nothing. Negative handles are this library's own
// failure value, already reported where they came from, so using one fails
// quietly; a stale or foreign handle is a caller's mistake and is reported.
int FailHandle(Handle handle, std::string_view kind);

// The object behind the handle, or null after FailHandle's report.
template <typename Object>
Object* FindObject(HandlePool<Object>& pool, Handle handle, std::string_view kind) {
  Object* object = pool.Find(handle);
  if (!object) FailHandle(handle, kind);
  return object;
}

// A screen to a PNG file; false with "PATH: cause".
bool WriteScreenPng(Screen screen, const std::string& path, std::string* error);
// A capture into the capture folder, when one is set.
void WriteCapture(Screen screen, const std::string& name);
// The same in two steps, so that a frame is read before it is presented and
// encoded after: the PNG does not hold the frame back. Nothing is read when
// no capture folder is set; a failed read is reported.
struct PendingCapture {
  std::string path;
  RgbImage image;
};
std::optional<PendingCapture> ReadCapture(Screen screen, const std::string& name);
void WriteCapture(const PendingCapture& capture);

// Drawing on the front screen marks it to be shown at the next pump or wait.
void NoteDrawing();
void ShowFrontScreen();
void ShowChangedFrontScreen();
// The driver's pending events, then the front screen again if the window
// lost it; false once the window was closed (and ever after).
bool PumpWindowEvents();

bool IsFinite(Vector v);

// Whether the texture is one of the screens drawn into now.
bool IsDrawTarget(const DeviceTexture* texture);
// Resolves the program's bindings of samplers first-15 into
// State().samplers (the rest left empty); false with one line when one
// names nothing any more or a screen the draw goes into.
bool ResolveSamplers(int first);
// How a model's part blends under the program's blend mode: translucent
// parts in the alpha mode (the default), every part in the others.
BlendMode ModelPartBlend(bool translucent);

// The front or back screen as the draw target (the camera kept).
void SelectScreenTarget(Screen screen);
// One to four screens as the draw target, as SelectDrawTargets
// (offscreen_operations.cpp) selects them; reports under the operation.
int SelectScreens(const Handle* screens, int count);

// The built-in model shaders, made on first use (shader_operations.cpp);
// false with the reason once they cannot be made.
bool PrepareBuiltinShaders(std::string_view* reason);

}  // namespace shadekit
