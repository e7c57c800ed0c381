// What a backend provides to the library: a window with input, a device with
// two screens, and the drawing the public operations need. The library keeps
// every handle, camera, light and setting itself; a driver only draws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input_state.h"
#include "lighting.h"
#include "model.h"
#include "shader_bytecode.h"
#include "text.h"

namespace platform {

// A shader or mesh living on the device; the driver defines what is inside.
struct DeviceShader {
  virtual ~DeviceShader() = default;
};
struct DeviceMesh {
  virtual ~DeviceMesh() = default;
};

enum class Screen { Front, Back };

struct WindowSettings {
  int width = 640;
  int height = 480;
  bool windowed = true;
  std::string title;
  bool vsync = true;  // false: present as fast as possible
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
  virtual bool SetWindowed(bool windowed) = 0;
  // 0, 200 or 300: what the device runs through this driver's shader path.
  virtual int ShaderVersion() = 0;

  // Handles pending events; false once the window was closed.
  virtual bool PumpEvents() = 0;
  // Sleeps until an event arrives or the time has passed.
  virtual void WaitForEvents(int milliseconds) = 0;
  virtual bool IsKeyDown(int scanCode) = 0;
  // Any key other than the toggles, joypad button, or mouse button over the window.
  virtual bool IsAnyInputDown() = 0;
  // Whether such a button went down since the last call, however briefly.
  virtual bool TakeInputPress() = 0;
  // Keys, mouse and wheel as the pumps have seen them; the library starts
  // the frames.
  virtual InputState& Input() = 0;

  virtual void SelectScreen(Screen screen) = 0;
  virtual void Clear() = 0;
  // Shows the back screen, paced unless vsync was turned off.
  virtual void Present() = 0;
  // Makes what was drawn on the front screen visible.
  virtual void ShowFrontScreen() = 0;
  virtual bool ReadScreen(Screen screen, RgbImage* image) = 0;

  // Draws rendered text with its top-left corner at (x, y) on the current screen.
  virtual void DrawText(int x, int y, const TextImage& image, std::uint32_t color,
                        std::uint32_t edgeColor) = 0;

  virtual std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                                     std::span<const std::uint8_t> bytecode,
                                                     std::string* error) = 0;
  virtual std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) = 0;
  // Draws one part of a mesh through the shader pair with depth test and
  // back-face culling (front faces clockwise).
  virtual void DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                        DeviceShader& pixelShader, const ShaderConstants& constants) = 0;
};

// The driver this build was made with.
std::unique_ptr<Driver> CreateDriver();

}  // namespace platform
