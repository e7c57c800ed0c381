// What a backend provides to the library: a window with input, a device with
// two screens, and the drawing the public operations need. The library keeps
// every handle, camera, light and setting itself and decides what is drawn,
// when a screen is shown and how presents are paced; a driver draws an image
// or a mesh and shows a screen.
//
// Every operation that can fail returns false (or null) and puts the cause,
// as the system gave it, in *error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/screen_image.h"
#include "image/screen_pixels.h"
#include "image/texture_image.h"
#include "input/input_state.h"
#include "model/model.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_constants.h"

namespace shadekit {

// A shader or mesh living on the device; the driver defines what is inside.
struct DeviceShader {
  virtual ~DeviceShader() = default;
};
struct DeviceMesh {
  virtual ~DeviceMesh() = default;
};
struct DeviceTexture {
  virtual ~DeviceTexture() = default;
};

// The images and screens the program bound to samplers, with each
// sampler's filter and addressing; null where none is bound.
struct SamplerBindings {
  std::array<DeviceTexture*, kSamplerCount> textures{};
  std::array<SamplerState, kSamplerCount> states{};
};

// The textures and blending of one draw. Both samplers wrap and filter
// linearly between texels and between mipmap levels.
struct DrawSurface {
  DeviceTexture* texture = nullptr;  // sampler s0; never null
  DeviceTexture* bump = nullptr;     // sampler s1; never null
  // Blended draws are depth-tested without depth writes; opaque ones
  // (BlendMode::None) write depth.
  BlendMode blend = BlendMode::None;
  // s2-s15 as the program bound them; null: none bound.
  const SamplerBindings* program = nullptr;
};

enum class Screen { Front, Back };

// A vertex of a screen pass or a 2D draw: the position in clip space as
// Direct3D 9 takes it (so pixel centres are where it puts them) and the
// texture coordinates.
struct PassVertex {
  float x, y, z, w;
  float u, v;
};

struct WindowSettings {
  int width = 640;
  int height = 480;
  bool windowed = true;
  std::string title;
  bool vsync = true;  // false: present as fast as possible
  // The shader translation to run the bytecode through, where the driver has
  // a choice; empty: the driver's own choice for the device.
  std::string shaderProfile;
};

// How Present meets the display, for the library's pacing.
enum class PresentTiming {
  MayWaitForVsync,  // swaps were asked to wait for the display; whether they do is measured
  NoWait,           // swaps return at once: paced by a timer
  Unpaced,          // nothing is shown (no display): never paced
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top first, 3 bytes a pixel
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Opens window and device; false with the cause as the system gave it.
  virtual bool Open(const WindowSettings& settings, std::string* error) = 0;
  virtual void Close() = 0;
  // The rest are called only between a successful Open and Close.
  virtual bool SetWindowed(bool windowed, std::string* error) = 0;
  // The open window's title, UTF-8.
  virtual bool SetTitle(const std::string& title, std::string* error) = 0;
  // 0, 200 or 300: what the device runs through this driver's shader path.
  virtual int ShaderVersion() = 0;
  // Valid after Open.
  virtual PresentTiming Timing() = 0;

  // Handles pending events; false once the window was closed.
  virtual bool PumpEvents() = 0;
  // True once after the window lost what it showed (an expose, or the
  // system's own reason to paint it again), until asked again; the library
  // then shows the front screen again where that is what the window showed.
  virtual bool TakeRepaintRequest() = 0;
  // Returns when an event is waiting or the time has passed, whichever is first.
  virtual void WaitForEvents(int milliseconds) = 0;
  // Any key other than the toggles (Input().AnyKeyDown()), joypad button, or
  // mouse button over the window: the buttons' state is the system's to tell.
  virtual bool IsAnyInputDown() = 0;
  // Keys, mouse, wheel and presses as the pumps have noted them; the library
  // starts the frames and reads them.
  virtual InputState& Input() = 0;

  virtual void SelectScreen(Screen screen) = 0;
  // Draws into the screens (made by CreateScreen, one to four, all of one
  // size) at once: the pixel shader's oC0 into the first, oC1 into the
  // second and so on; each has a depth buffer of its own (the first's is
  // used). Until the next SelectScreen or SelectScreens.
  virtual void SelectScreens(std::span<DeviceTexture* const> screens) = 0;
  // Black colour (opaque), far depth, on the selected screens.
  virtual void Clear() = 0;
  // Makes the screen visible in the window: the back screen at each present
  // (the library paces), the front one when it changed or the window asks
  // for a repaint. false with the cause when nothing was shown.
  virtual bool ShowScreen(Screen screen, std::string* error) = 0;
  virtual bool ReadScreen(Screen screen, RgbImage* image, std::string* error) = 0;

  // Blends the image (straight alpha) onto the selected screen at its
  // position, pixel for pixel; it lies wholly on the screen. false with the
  // cause when nothing was drawn.
  virtual bool DrawImage(const RgbaImage& image, std::string* error) = 0;

  virtual std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                                     std::span<const std::uint8_t> bytecode,
                                                     std::string* error) = 0;
  virtual std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) = 0;
  // Makes the pair ready to draw with (once; it stays ready while both
  // live); false with the device's cause when they cannot run together.
  virtual bool LinkShaders(DeviceShader& vertexShader, DeviceShader& pixelShader,
                           std::string* error) = 0;
  // The largest width and height a texture may have.
  virtual int MaxTextureSize() = 0;
  // A texture of the given levels, exactly as given (no scaling, no mipmaps
  // made by the device), so that every driver samples the same texels.
  virtual std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels& texture,
                                                       std::string* error) = 0;
  // How many screens SelectScreens takes at once (1 to 4).
  virtual int MaxDrawTargets() = 0;
  // Whether screens of the format can be made, drawn into and sampled.
  virtual bool HasScreenFormat(PixelFormat format) = 0;
  // A screen of the size (not above MaxTextureSize) with a depth buffer of
  // its own, black; sampled as a texture of one level.
  virtual std::unique_ptr<DeviceTexture> CreateScreen(int width, int height, PixelFormat format,
                                                      std::string* error) = 0;
  // A texture of one level holding the pixels as given (PixelFormat's
  // layout, rows top first).
  virtual std::unique_ptr<DeviceTexture> CreateImage(int width, int height, PixelFormat format,
                                                     std::span<const std::uint8_t> pixels,
                                                     std::string* error) = 0;
  // Copies a rectangle of a screen (inside it) into pixels, in the format's
  // layout, rows top first.
  virtual bool ReadScreenRectangle(DeviceTexture& screen, int x, int y, int width, int height,
                                   std::span<std::uint8_t> pixels, std::string* error) = 0;
  // Draws triangles (three vertices each) on the selected screens without
  // depth test, depth writes or culling, through the pair, with the
  // program's textures and sampler states at every sampler and blended as
  // the mode says; false with the cause when nothing was drawn.
  virtual bool DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                        DeviceShader& pixelShader, const ShaderConstants& constants,
                        const SamplerBindings& samplers, BlendMode blend, std::string* error) = 0;

  // Draws the whole triangles of one part of a mesh (at least one) through
  // the shader pair with depth test and back-face culling (front faces
  // clockwise), textured and blended as the surface says; false with the
  // cause when nothing was drawn.
  virtual bool DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                        DeviceShader& pixelShader, const ShaderConstants& constants,
                        const DrawSurface& surface, std::string* error) = 0;
};

// Both screens black, then the given one selected: after opening, and after
// a device loses what its screens held.
inline void ClearBothScreens(Driver& driver, Screen selected) {
  for (Screen screen : {Screen::Back, Screen::Front}) {
    driver.SelectScreen(screen);
    driver.Clear();
  }
  driver.SelectScreen(selected);
}

// Each driver's maker, defined beside the driver.
std::unique_ptr<Driver> CreateSdlGlDriver();
std::unique_ptr<Driver> CreateD3d9Driver();
std::unique_ptr<Driver> CreateNullDriver();

// The drivers this build holds (drivers.cpp), the first the default.
struct DriverChoice {
  std::string_view name;
  std::unique_ptr<Driver> (*create)();
};
std::span<const DriverChoice> BuiltDrivers();

// The driver of that name, or the default for an empty one; null with the
// cause when the build holds none of that name.
std::unique_ptr<Driver> CreateDriver(std::string_view name, std::string* error);

}  // namespace shadekit
