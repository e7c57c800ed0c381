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

#include "base/diagnostics.h"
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

class D3d9Driver;

struct D3d9Texture final : DeviceTexture {
  ~D3d9Texture() override;
  ComReference<IDirect3DTexture9> texture;
  // Screens: the texture's surface drawn into and the depth beside it. They
  // live in the device's own memory, which a reset of the device loses.
  D3d9Driver* owner = nullptr;
  ComReference<IDirect3DSurface9> surface;
  ComReference<IDirect3DSurface9> depth;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Rgba8;
};

inline D3DFORMAT D3dFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8: return D3DFMT_A8R8G8B8;
    case PixelFormat::Rgba16F: return D3DFMT_A16B16G16R16F;
    case PixelFormat::Rgba32F: return D3DFMT_A32B32G32R32F;
    case PixelFormat::R32F: return D3DFMT_R32F;
  }
  return D3DFMT_A8R8G8B8;
}

// A screen-space vertex of a pass: clip-space position and texture
// coordinates, for the library's pass vertex shader.
inline constexpr D3DVERTEXELEMENT9 kPassVertexElements[] = {
    {0, offsetof(PassVertex, x), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION,
     0},
    {0, offsetof(PassVertex, u), D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD,
     0},
    D3DDECL_END()};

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
  bool SetTitle(const std::string& title, std::string* error) override;
  int ShaderVersion() override { return shaderVersion_; }
  PresentTiming Timing() override { return timing_; }

  bool PumpEvents() override;
  bool TakeRepaintRequest() override;
  void WaitForEvents(int milliseconds) override;
  bool IsAnyInputDown() override;
  InputState& Input() override { return input_; }

  void SelectScreen(Screen screen) override;
  void SelectScreens(std::span<DeviceTexture* const> screens) override;
  void Clear() override;
  bool ShowScreen(Screen screen, std::string* error) override;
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
  int MaxDrawTargets() override { return maxDrawTargets_; }
  bool HasScreenFormat(PixelFormat format) override;
  std::unique_ptr<DeviceTexture> CreateScreen(int width, int height, PixelFormat format,
                                              std::string* error) override;
  std::unique_ptr<DeviceTexture> CreateImage(int width, int height, PixelFormat format,
                                             std::span<const std::uint8_t> pixels,
                                             std::string* error) override;
  bool ReadScreenRectangle(DeviceTexture& screen, int x, int y, int width, int height,
                           std::span<std::uint8_t> pixels, std::string* error) override;
  bool DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const SamplerBindings& samplers, BlendMode blend, std::string* error) override;

  void ForgetScreen(D3d9Texture* screen) { std::erase(screens_, screen); }

 private:
  // The surfaces of a screen in the device's memory, cleared.
  HRESULT StoreScreen(D3d9Texture& screen);
  // Sets the render targets and viewport of what is selected.
  void BindTarget();
  void SetProgramSamplers(const SamplerBindings& samplers, int first);
  // The vertex layout, the pair and every constant register of a draw.
  void SetStages(IDirect3DVertexDeclaration9& declaration, D3d9Shader& vertex, D3d9Shader& pixel,
                 const ShaderConstants& constants);
  void SetBlend(BlendMode blend);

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
  bool repaintRequested_ = false;

  ComReference<IDirect3D9> direct3d_;
  ComReference<IDirect3DDevice9> device_;
  D3DPRESENT_PARAMETERS presentation_{};
  D3DFORMAT depthFormat_ = D3DFMT_D16;
  bool index32_ = false;
  DWORD maxVertexIndex_ = 0;
  int shaderVersion_ = 0;
  ComReference<IDirect3DVertexDeclaration9> meshDeclaration_;
  ComReference<IDirect3DVertexDeclaration9> passDeclaration_;
  std::vector<D3d9Texture*> screens_;  // every screen alive, for a reset
  std::array<D3d9Texture*, 4> targets_{};
  int targetCount_ = 0;  // 0: screen_ is drawn into
  int maxDrawTargets_ = 1;
  DWORD maxAnisotropy_ = 1;
  bool anisotropicFilter_ = false;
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
  Screen shown_ = Screen::Front;  // what the window shows, for a change of window mode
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

// Rows of pixels in a PixelFormat's layout into or out of a locked surface of
// its Direct3D format: the same but for 8 bits a channel, which Direct3D
// keeps as B, G, R, A.
void CopyPixelRows(const std::uint8_t* from, std::ptrdiff_t fromPitch, std::uint8_t* to,
                   std::ptrdiff_t toPitch, int width, int height, PixelFormat format);

// Copies straight RGBA rows into a locked BGRA surface or texture level.
void CopyRgbaInto(const D3DLOCKED_RECT& locked, const std::uint8_t* rgba, int width, int height);

}  // namespace shadekit
