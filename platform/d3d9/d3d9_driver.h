// The Win32 + Direct3D 9 driver's classes, shared by its three files: the
// window and input (d3d9_window.cpp), the device and its objects
// (d3d9_device.cpp) and the drawing (d3d9_drawing.cpp).
//
// The driver on Win32 (window, keyboard, mouse, joypads through winmm) and
// Direct3D 9 (device), running the shader bytecode as it is.
//
// Both screens are render-target surfaces of the screen's size with their own
// depth surfaces: the front one is copied to the back buffer and presented
// whenever something is drawn on it, the back one on presentation. So the
// front screen keeps its content across repaints, as in the OpenGL driver.
#pragma once

#include <d3d9.h>
#include <mmsystem.h>
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "input/key_table.h"
#include "model/draw_calls.h"
#include "win32_keys.h"

namespace shadekit {

constexpr D3DFORMAT kScreenFormat = D3DFMT_X8R8G8B8;

constexpr UINT kMaxJoypads = 16;

// Owns one reference to a COM object.
template <typename T>
class ComReference {
 public:
  ComReference() = default;
  ~ComReference() { Reset(); }
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For creation functions that fill in a pointer.
  T** Out() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

inline std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

struct D3d9Shader final : DeviceShader {
  ComReference<IDirect3DVertexShader9> vertex;
  ComReference<IDirect3DPixelShader9> pixel;
};

struct D3d9Mesh final : DeviceMesh {
  ComReference<IDirect3DVertexBuffer9> vertices;
  ComReference<IDirect3DIndexBuffer9> indices;
  UINT vertexCount = 0;
};

struct D3d9Texture final : DeviceTexture {
  ComReference<IDirect3DTexture9> texture;
};

struct ScreenSurfaces {
  ComReference<IDirect3DSurface9> color;
  ComReference<IDirect3DSurface9> depth;
};

class D3d9Driver final : public Driver {
 public:
  ~D3d9Driver() override { Close(); }

  bool Open(const WindowSettings& settings, std::string* error) override;
  void Close() override;
  bool SetWindowed(bool windowed, std::string* error) override;
  int ShaderVersion() override { return shaderVersion_; }
  PresentTiming Timing() override { return timing_; }

  bool PumpEvents() override;
  void WaitForEvents(int milliseconds) override;
  bool IsAnyInputDown() override;
  InputState& Input() override { return input_; }

  void SelectScreen(Screen screen) override;
  void Clear() override;
  bool Present(std::string* error) override;
  void ShowFrontScreen() override;
  bool ReadScreen(Screen screen, RgbImage* image, std::string* error) override;
  bool DrawImage(const RgbaImage& image, std::string* error) override;

  std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                             std::span<const std::uint8_t> bytecode,
                                             std::string* error) override;
  std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) override;
  // Direct3D 9 matches the stages by declaration usage itself, at draw time.
  bool LinkShaders(DeviceShader&, DeviceShader&, std::string*) override { return true; }
  int MaxTextureSize() override { return maxTextureSize_; }
  std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels& texture,
                                               std::string* error) override;
  bool DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const DrawSurface& surface, std::string* error) override;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void HandleKey(WPARAM virtualKey, LPARAM flags, bool down);
  void HandleMouse(UINT message, WPARAM wParam, LPARAM lParam);

  bool CreateWindowOfScreenSize(const WindowSettings& settings, std::string* error);
  void PlaceWindow(bool windowed);
  bool CreateDevice(const WindowSettings& settings, std::string* error);
  bool CreateScreens(std::string* error);
  void ReleaseScreens();
  bool RecoverDevice();
  void ReadDeviceCapabilities();
  bool BeginDrawing();
  void EndDrawing();
  ScreenSurfaces& Surfaces(Screen screen) { return screen == Screen::Front ? front_ : back_; }
  // false with the cause when nothing was shown.
  bool ShowScreen(Screen screen, std::string* error);
  RECT ShownArea() const;
  bool EnsureTextTexture(int width, int height);
  void PollJoypads();

  HINSTANCE instance_ = nullptr;
  bool classRegistered_ = false;
  HWND window_ = nullptr;
  bool windowed_ = true;
  bool timerPeriodSet_ = false;
  int width_ = 0;
  int height_ = 0;
  bool closed_ = false;

  ComReference<IDirect3D9> direct3d_;
  ComReference<IDirect3DDevice9> device_;
  D3DPRESENT_PARAMETERS presentation_{};
  D3DFORMAT depthFormat_ = D3DFMT_D16;
  bool index32_ = false;
  DWORD maxVertexIndex_ = 0;
  int shaderVersion_ = 0;
  ComReference<IDirect3DVertexDeclaration9> meshDeclaration_;
  ScreenSurfaces front_;
  ScreenSurfaces back_;
  ComReference<IDirect3DSurface9> readback_;  // system memory, for ReadScreen
  ComReference<IDirect3DTexture9> textTexture_;
  int textTextureWidth_ = 0;
  int textTextureHeight_ = 0;
  bool powerOfTwoTextures_ = true;
  int maxTextureSize_ = 2048;
  bool inScene_ = false;
  Screen screen_ = Screen::Front;
  Screen shown_ = Screen::Front;  // what the window shows, for repaints
  DWORD frontShownAt_ = 0;        // tick count of the last presentation of it
  PresentTiming timing_ = PresentTiming::NoWait;
  DWORD maxPrimitiveCount_ = 0;

  bool japaneseLayout_ = false;
  WPARAM clientButtonsDown_ = 0;  // MK_ flags of buttons pressed over the client area
  InputState input_;
  std::array<DWORD, kMaxJoypads> joypadButtons_{};
  std::array<DWORD, kMaxJoypads> joypadUnpluggedAt_{};
  std::array<bool, kMaxJoypads> joypadUnplugged_{};
};

// Copies straight RGBA rows into a locked BGRA surface or texture level.
void CopyRgbaInto(const D3DLOCKED_RECT& locked, const std::uint8_t* rgba, int width, int height);

}  // namespace shadekit
