// The driver on Win32 (window, keyboard, mouse, joypads through winmm) and
// Direct3D 9 (device), running the shader bytecode as it is.
//
// Both screens are render-target surfaces of the screen's size with their own
// depth surfaces: the front one is copied to the back buffer and presented
// whenever something is drawn on it, the back one on presentation. So the
// front screen keeps its content across repaints, as in the OpenGL driver.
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

#include "diagnostics.h"
#include "draw_calls.h"
#include "driver.h"
#include "key_table.h"
#include "win32_keys.h"

namespace platform {
namespace {

constexpr char kWindowClassName[] = "PlatformScreenWindow";
constexpr DWORD kWindowedStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFullScreenStyle = WS_POPUP;
constexpr D3DFORMAT kScreenFormat = D3DFMT_X8R8G8B8;
// joyGetPosEx on an unplugged id can take a while on some systems; ids that
// answered "unplugged" are asked again only this often.
constexpr DWORD kJoypadRescanMilliseconds = 1000;
constexpr UINT kMaxJoypads = 16;
constexpr DWORD kFrontScreenRefreshMilliseconds = 250;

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

std::string HresultText(HRESULT result) {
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

D3DFORMAT D3dFormatOf(PixelFormat format) {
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
constexpr D3DVERTEXELEMENT9 kPassVertexElements[] = {
    {0, offsetof(PassVertex, x), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION,
     0},
    {0, offsetof(PassVertex, u), D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD,
     0},
    D3DDECL_END()};

struct ScreenSurfaces {
  ComReference<IDirect3DSurface9> color;
  ComReference<IDirect3DSurface9> depth;
};

// A screen-space vertex of the text quad, for the fixed-function pipeline.
struct TextVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr DWORD kTextVertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Rows of pixels in a PixelFormat's layout into or out of a locked surface of
// its Direct3D format: the same but for 8 bits a channel, which Direct3D
// keeps as B, G, R, A.
void CopyPixelRows(const std::uint8_t* from, std::ptrdiff_t fromPitch, std::uint8_t* to,
                   std::ptrdiff_t toPitch, int width, int height, PixelFormat format) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * BytesPerPixel(format);
  for (int y = 0; y < height; ++y, from += fromPitch, to += toPitch) {
    if (format != PixelFormat::Rgba8) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::size_t x = 0; x < rowBytes; x += 4) {
      to[x + 0] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x + 0];
      to[x + 3] = from[x + 3];
    }
  }
}

// Rows of RGBA pixels into a locked A8R8G8B8 surface, which is B, G, R, A
// in memory.
void CopyRgbaInto(const D3DLOCKED_RECT& locked, const std::uint8_t* rgba, int width, int height) {
  for (int y = 0; y < height; ++y) {
    auto* out =
        static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
    const std::uint8_t* in =
        rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
}

int NextPowerOfTwo(int value) {
  int power = 1;
  while (power < value) power *= 2;
  return power;
}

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
  bool IsKeyDown(int scanCode) override;
  bool IsAnyInputDown() override;
  bool TakeInputPress() override { return std::exchange(inputPressed_, false); }
  InputState& Input() override { return input_; }

  void SelectScreen(Screen screen) override;
  void SelectScreens(std::span<DeviceTexture* const> screens) override;
  void Clear() override;
  void Present() override;
  void ShowFrontScreen() override;
  bool ReadScreen(Screen screen, RgbImage* image, std::string* error) override;
  void DrawImage(const RgbaImage& image) override;

  std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                             std::span<const std::uint8_t> bytecode,
                                             std::string* error) override;
  std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) override;
  // Direct3D 9 matches the stages by declaration usage itself, at draw time.
  bool LinkShaders(DeviceShader&, DeviceShader&, std::string*) override { return true; }
  int MaxTextureSize() override { return maxTextureSize_; }
  std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels& texture,
                                               std::string* error) override;
  void DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const DrawSurface& surface) override;
  int MaxDrawTargets() override { return maxDrawTargets_; }
  bool HasScreenFormat(PixelFormat format) override;
  std::unique_ptr<DeviceTexture> CreateScreen(int width, int height, PixelFormat format,
                                              std::string* error) override;
  std::unique_ptr<DeviceTexture> CreateImage(int width, int height, PixelFormat format,
                                             std::span<const std::uint8_t> pixels,
                                             std::string* error) override;
  bool ReadScreenRectangle(DeviceTexture& screen, int x, int y, int width, int height,
                           std::span<std::uint8_t> pixels, std::string* error) override;
  void DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const SamplerBindings& samplers, BlendMode blend) override;

  void ForgetScreen(D3d9Texture* screen) { std::erase(screens_, screen); }

 private:
  // The surfaces of a screen in the device's memory, cleared.
  HRESULT StoreScreen(D3d9Texture& screen);
  // Sets the render targets and viewport of what is selected.
  void BindTarget();
  void SetProgramSamplers(const SamplerBindings& samplers, int first);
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
  void ShowScreen(Screen screen);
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
  Screen shown_ = Screen::Front;  // what the window shows, for repaints
  DWORD frontShownAt_ = 0;        // tick count of the last presentation of it
  PresentTiming timing_ = PresentTiming::NoWait;
  DWORD maxPrimitiveCount_ = 0;

  std::array<bool, kScanCodeCount> keysDown_{};
  bool japaneseLayout_ = false;
  bool inputPressed_ = false;
  WPARAM clientButtonsDown_ = 0;  // MK_ flags of buttons pressed over the client area
  InputState input_;
  std::array<DWORD, kMaxJoypads> joypadButtons_{};
  std::array<DWORD, kMaxJoypads> joypadUnpluggedAt_{};
  std::array<bool, kMaxJoypads> joypadUnplugged_{};
};

LRESULT CALLBACK D3d9Driver::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* driver = reinterpret_cast<D3d9Driver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!driver || driver->window_ != window) return DefWindowProcA(window, message, wParam, lParam);
  return driver->HandleMessage(message, wParam, lParam);
}

LRESULT D3d9Driver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
      // The library decides when the window goes; it learns of this at the
      // next pump.
      closed_ = true;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      if (shown_ == Screen::Front && device_ && !inScene_) ShowScreen(Screen::Front);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      HandleKey(wParam, lParam, true);
      // Alt+F4 still closes the window.
      return message == WM_SYSKEYDOWN ? DefWindowProcA(window_, message, wParam, lParam) : 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      HandleKey(wParam, lParam, false);
      return message == WM_SYSKEYUP ? DefWindowProcA(window_, message, wParam, lParam) : 0;
    case WM_SYSCOMMAND:
      // Alt or F10 alone would enter the window menu and stall the frame loop.
      if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_KILLFOCUS:
      // Keys let go elsewhere send no key-up here.
      keysDown_.fill(false);
      input_.NoteAllButtonsUp();
      clientButtonsDown_ = 0;
      break;
    case WM_CAPTURECHANGED:
      // Taken by another window: this one sees no more button-ups.
      clientButtonsDown_ = 0;
      break;
    case WM_INPUTLANGCHANGE: japaneseLayout_ = IsJapaneseKeyboardLayout(); break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      inputPressed_ = true;
      HandleMouse(message, wParam, lParam);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: HandleMouse(message, wParam, lParam); return 0;
    case WM_XBUTTONDOWN:
      inputPressed_ = true;
      HandleMouse(message, wParam, lParam);
      return TRUE;
    case WM_XBUTTONUP: HandleMouse(message, wParam, lParam); return TRUE;
    default: break;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

void D3d9Driver::HandleKey(WPARAM virtualKey, LPARAM flags, bool down) {
  // Print Screen sends only its key-up to windows; that is its press.
  if (!down && virtualKey == VK_SNAPSHOT) inputPressed_ = true;
  const int code = KeyCodeFromKeyMessage(virtualKey, flags, japaneseLayout_);
  if (code == 0) return;
  const bool repeat = down && (static_cast<unsigned long>(flags) & (1ul << 30)) != 0;
  if (down && !repeat && !IsToggleKey(code)) inputPressed_ = true;
  if (down && !repeat) input_.NoteKeyPressed(code);
  keysDown_[code] = down;
}

void D3d9Driver::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // The wheel gives the pointer in desktop coordinates, the buttons in the window's.
  if (message == WM_MOUSEWHEEL) {
    ScreenToClient(window_, &point);
    input_.NoteWheel(static_cast<double>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);
  }
  RECT client{0, 0, width_, height_};
  GetClientRect(window_, &client);
  int x = point.x, y = point.y;
  WindowPointToScreen(client.right - client.left, client.bottom - client.top, width_, height_, &x,
                      &y);
  input_.NoteMousePosition(x, y);
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: input_.NoteMouseButton(0, message == WM_LBUTTONDOWN); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: input_.NoteMouseButton(1, message == WM_RBUTTONDOWN); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: input_.NoteMouseButton(2, message == WM_MBUTTONDOWN); break;
    default: break;
  }
  if (message == WM_MOUSEWHEEL) return;
  // Buttons count as held only from a press over the client area, as the
  // OpenGL driver counts them: a press on the caption or frame comes as a
  // non-client message and never gets here. A move does not change them, so
  // a drag that started elsewhere does not count either.
  constexpr WPARAM kButtons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2;
  if (message != WM_MOUSEMOVE) clientButtonsDown_ = wParam & kButtons;
  // A drag keeps reporting to this window when the pointer leaves it.
  const bool anyDown = (wParam & kButtons) != 0;
  if (anyDown && GetCapture() != window_) SetCapture(window_);
  if (!anyDown && GetCapture() == window_) ReleaseCapture();
}

bool D3d9Driver::Open(const WindowSettings& settings, std::string* error) {
  width_ = settings.width;
  height_ = settings.height;
  windowed_ = settings.windowed;
  closed_ = false;
  // The frame pacer sleeps; the default 15.6 ms timer would make it stutter.
  timerPeriodSet_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  if (!CreateWindowOfScreenSize(settings, error) || !CreateDevice(settings, error) ||
      !CreateScreens(error)) {
    Close();
    return false;
  }
  ReadDeviceCapabilities();
  japaneseLayout_ = IsJapaneseKeyboardLayout();
  SelectScreen(Screen::Front);
  return true;
}

bool D3d9Driver::CreateWindowOfScreenSize(const WindowSettings& settings, std::string* error) {
  instance_ = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance_;
  windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kWindowClassName;
  if (!RegisterClassExA(&windowClass)) {
    *error = "cannot open the window: RegisterClassEx failed (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  classRegistered_ = true;
  window_ = CreateWindowExA(0, kWindowClassName, settings.title.c_str(),
                            windowed_ ? kWindowedStyle : kFullScreenStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, width_, height_, nullptr, nullptr, instance_, this);
  if (!window_) {
    // Under Wine this is where a missing X display shows.
    *error = "cannot open the window: CreateWindowEx failed (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  PlaceWindow(windowed_);
  return true;
}

// Windowed: a frame around a client area of the screen's size, centred on
// the work area. Full screen: a borderless window over the whole monitor.
void D3d9Driver::PlaceWindow(bool windowed) {
  const DWORD style = windowed ? kWindowedStyle : kFullScreenStyle;
  SetWindowLongPtrA(window_, GWL_STYLE, static_cast<LONG_PTR>(style | WS_VISIBLE));
  RECT area{0, 0, width_, height_};
  if (windowed) {
    AdjustWindowRect(&area, style, FALSE);
    RECT workArea{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    const int outerWidth = area.right - area.left, outerHeight = area.bottom - area.top;
    const int left =
        std::max<int>(workArea.left, (workArea.left + workArea.right - outerWidth) / 2);
    const int top = std::max<int>(workArea.top, (workArea.top + workArea.bottom - outerHeight) / 2);
    area = {left, top, left + outerWidth, top + outerHeight};
  } else {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    area = monitor.rcMonitor;
  }
  SetWindowPos(window_, windowed ? HWND_NOTOPMOST : HWND_TOP, area.left, area.top,
               area.right - area.left, area.bottom - area.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  windowed_ = windowed;
  SetForegroundWindow(window_);
  UpdateWindow(window_);
}

bool D3d9Driver::CreateDevice(const WindowSettings& settings, std::string* error) {
  *direct3d_.Out() = Direct3DCreate9(D3D_SDK_VERSION);
  if (!direct3d_) {
    *error = "no usable Direct3D 9: Direct3DCreate9 failed";
    return false;
  }
  D3DCAPS9 caps{};
  HRESULT result = direct3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
  if (FAILED(result)) {
    *error = "no usable Direct3D 9: no hardware device (" + HresultText(result) + ")";
    return false;
  }
  D3DDISPLAYMODE display{};
  direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &display);
  // 24-bit depth where the adapter has it with the screen format, else 16.
  depthFormat_ = D3DFMT_D16;
  if (SUCCEEDED(direct3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display.Format,
                                             D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                             D3DFMT_D24S8)) &&
      SUCCEEDED(direct3d_->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                  display.Format, kScreenFormat, D3DFMT_D24S8))) {
    depthFormat_ = D3DFMT_D24S8;
  }

  const bool vsyncAvailable =
      settings.vsync && (caps.PresentationIntervals & D3DPRESENT_INTERVAL_ONE);
  presentation_ = {};
  presentation_.BackBufferWidth = static_cast<UINT>(width_);
  presentation_.BackBufferHeight = static_cast<UINT>(height_);
  presentation_.BackBufferFormat = kScreenFormat;
  presentation_.BackBufferCount = 1;
  // Copying keeps the back buffer's size whatever the window's, and lets a
  // full-screen window show it scaled into a part of its area.
  presentation_.SwapEffect = D3DSWAPEFFECT_COPY;
  presentation_.hDeviceWindow = window_;
  presentation_.Windowed = TRUE;
  presentation_.PresentationInterval =
      vsyncAvailable ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  // FPU_PRESERVE: without it Direct3D drops the x87 unit to single precision,
  // and the C library's double sine and cosine with it.
  const DWORD common = D3DCREATE_FPU_PRESERVE;
  const bool hardwareVertices = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
  result = D3DERR_NOTAVAILABLE;
  if (hardwareVertices) {
    result = direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                     common | D3DCREATE_HARDWARE_VERTEXPROCESSING, &presentation_,
                                     device_.Out());
  }
  if (FAILED(result)) {
    result = direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                     common | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &presentation_,
                                     device_.Out());
  }
  if (FAILED(result)) {
    *error = "no usable Direct3D 9: CreateDevice failed (" + HresultText(result) + ")";
    return false;
  }
  timing_ = vsyncAvailable ? PresentTiming::MayWaitForVsync : PresentTiming::NoWait;

  const D3DVERTEXELEMENT9 elements[] = {{0, offsetof(MeshVertex, position), D3DDECLTYPE_FLOAT3,
                                         D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                        {0, offsetof(MeshVertex, normal), D3DDECLTYPE_FLOAT3,
                                         D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                        {0, offsetof(MeshVertex, uv), D3DDECLTYPE_FLOAT2,
                                         D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0, offsetof(MeshVertex, color), D3DDECLTYPE_FLOAT4,
                                         D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  result = device_->CreateVertexDeclaration(elements, meshDeclaration_.Out());
  if (SUCCEEDED(result)) {
    result = device_->CreateVertexDeclaration(kPassVertexElements, passDeclaration_.Out());
  }
  if (FAILED(result)) {
    *error = "no usable Direct3D 9: CreateVertexDeclaration failed (" + HresultText(result) + ")";
    return false;
  }
  return true;
}

bool D3d9Driver::CreateScreens(std::string* error) {
  for (ScreenSurfaces* screen : {&front_, &back_}) {
    HRESULT result = device_->CreateRenderTarget(
        static_cast<UINT>(width_), static_cast<UINT>(height_), kScreenFormat, D3DMULTISAMPLE_NONE,
        0, FALSE, screen->color.Out(), nullptr);
    if (SUCCEEDED(result)) {
      result = device_->CreateDepthStencilSurface(
          static_cast<UINT>(width_), static_cast<UINT>(height_), depthFormat_, D3DMULTISAMPLE_NONE,
          0, FALSE, screen->depth.Out(), nullptr);
    }
    if (FAILED(result)) {
      *error =
          "no usable Direct3D 9: cannot create the screen surfaces (" + HresultText(result) + ")";
      return false;
    }
  }
  return true;
}

void D3d9Driver::ReleaseScreens() {
  if (device_) {
    // The device holds the selected surfaces too; the back buffer goes back
    // in their place.
    ComReference<IDirect3DSurface9> backBuffer;
    if (SUCCEEDED(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()))) {
      device_->SetRenderTarget(0, backBuffer.Get());
    }
    device_->SetDepthStencilSurface(nullptr);
  }
  for (ScreenSurfaces* screen : {&front_, &back_}) {
    screen->color.Reset();
    screen->depth.Reset();
  }
  readback_.Reset();
  for (D3d9Texture* screen : screens_) {
    screen->surface.Reset();
    screen->depth.Reset();
    screen->texture.Reset();
  }
}

// After a lost device (a locked desktop, a mode change) the device comes back
// with empty screens; the next frames draw them again.
bool D3d9Driver::RecoverDevice() {
  const HRESULT state = device_->TestCooperativeLevel();
  if (state == D3DERR_DEVICELOST) return false;
  if (state != D3DERR_DEVICENOTRESET) return SUCCEEDED(state);
  ReleaseScreens();
  std::string error;
  if (FAILED(device_->Reset(&presentation_)) || !CreateScreens(&error)) return false;
  // The program's screens come back black; images live in managed memory
  // and survive.
  int remade = 0;
  for (D3d9Texture* screen : screens_) remade += SUCCEEDED(StoreScreen(*screen));
  const std::array<D3d9Texture*, 4> targets = targets_;
  const int targetCount = targetCount_;
  ClearBothScreens(*this, screen_);
  if (targetCount > 0) {
    SelectScreens(std::span<DeviceTexture* const>(
        reinterpret_cast<DeviceTexture* const*>(targets.data()), static_cast<std::size_t>(targetCount)));
  }
  if (!screens_.empty()) {
    ReportFailure("Direct3D 9", "the device was reset and lost what " +
                                    std::to_string(screens_.size()) + " screens held: " +
                                    std::to_string(remade) + " made again, black");
  }
  return true;
}

// The shader version, index size and texture sizes the device takes.
void D3d9Driver::ReadDeviceCapabilities() {
  D3DCAPS9 caps{};
  shaderVersion_ = 0;
  if (FAILED(device_->GetDeviceCaps(&caps))) return;
  index32_ = caps.MaxVertexIndex > 0xFFFF;
  maxVertexIndex_ = caps.MaxVertexIndex;
  maxPrimitiveCount_ = caps.MaxPrimitiveCount;
  powerOfTwoTextures_ = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  maxTextureSize_ =
      static_cast<int>(std::max<DWORD>(1, std::min(caps.MaxTextureWidth, caps.MaxTextureHeight)));
  maxDrawTargets_ = static_cast<int>(std::clamp<DWORD>(caps.NumSimultaneousRTs, 1, 4));
  anisotropicFilter_ = (caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0;
  maxAnisotropy_ = std::clamp<DWORD>(caps.MaxAnisotropy, 1, 16);
  if (caps.VertexShaderVersion >= D3DVS_VERSION(2, 0) &&
      caps.PixelShaderVersion >= D3DPS_VERSION(2, 0)) {
    shaderVersion_ = 200;
  }
  if (caps.VertexShaderVersion >= D3DVS_VERSION(3, 0) &&
      caps.PixelShaderVersion >= D3DPS_VERSION(3, 0)) {
    shaderVersion_ = 300;
  }
}

void D3d9Driver::Close() {
  ReleaseScreens();
  textTexture_.Reset();
  textTextureWidth_ = textTextureHeight_ = 0;
  meshDeclaration_.Reset();
  passDeclaration_.Reset();
  targetCount_ = 0;
  device_.Reset();
  direct3d_.Reset();
  inScene_ = false;
  if (window_) {
    const HWND window = std::exchange(window_, nullptr);
    DestroyWindow(window);
  }
  if (classRegistered_) {
    UnregisterClassA(kWindowClassName, instance_);
    classRegistered_ = false;
  }
  if (timerPeriodSet_) {
    timeEndPeriod(1);
    timerPeriodSet_ = false;
  }
}

bool D3d9Driver::SetWindowed(bool windowed, std::string* error) {
  if (!window_) {
    *error = "no window";
    return false;
  }
  PlaceWindow(windowed);
  if (device_ && !inScene_) ShowScreen(shown_);
  return true;
}

bool D3d9Driver::PumpEvents() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      closed_ = true;
      continue;
    }
    DispatchMessageA(&message);
  }
  PollJoypads();
  return !closed_;
}

void D3d9Driver::WaitForEvents(int milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max(milliseconds, 0)),
                            QS_ALLINPUT);
  // A presentation made before the window is really on screen can be lost
  // without a repaint to follow (Wine without a window manager does this), so
  // a program waiting on the front screen shows it again now and then.
  if (shown_ == Screen::Front && device_ && !inScene_ &&
      GetTickCount() - frontShownAt_ >= kFrontScreenRefreshMilliseconds) {
    ShowScreen(Screen::Front);
  }
}

// A button that went down since the last poll counts as a press, like a key.
void D3d9Driver::PollJoypads() {
  const UINT count = std::min(joyGetNumDevs(), kMaxJoypads);
  const DWORD now = GetTickCount();
  for (UINT id = 0; id < count; ++id) {
    if (joypadUnplugged_[id] && now - joypadUnpluggedAt_[id] < kJoypadRescanMilliseconds) continue;
    JOYINFOEX info{};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNBUTTONS;
    if (joyGetPosEx(id, &info) != JOYERR_NOERROR) {
      joypadUnplugged_[id] = true;
      joypadUnpluggedAt_[id] = now;
      joypadButtons_[id] = 0;
      continue;
    }
    joypadUnplugged_[id] = false;
    if (info.dwButtons & ~joypadButtons_[id]) inputPressed_ = true;
    joypadButtons_[id] = info.dwButtons;
  }
}

bool D3d9Driver::IsKeyDown(int scanCode) {
  return scanCode > 0 && scanCode < kScanCodeCount && keysDown_[scanCode];
}

bool D3d9Driver::IsAnyInputDown() {
  for (int scanCode = 1; scanCode < kScanCodeCount; ++scanCode) {
    if (keysDown_[scanCode] && !IsToggleKey(scanCode)) return true;
  }
  if (std::any_of(joypadButtons_.begin(), joypadButtons_.end(),
                  [](DWORD buttons) { return buttons != 0; })) {
    return true;
  }
  return clientButtonsDown_ != 0;
}

bool D3d9Driver::BeginDrawing() {
  if (!device_ || !front_.color) return false;
  if (!inScene_) inScene_ = SUCCEEDED(device_->BeginScene());
  return inScene_;
}

// Copies and presentation happen outside a scene.
void D3d9Driver::EndDrawing() {
  if (inScene_) device_->EndScene();
  inScene_ = false;
}

void D3d9Driver::SelectScreen(Screen screen) {
  screen_ = screen;
  targetCount_ = 0;
  BindTarget();
}

void D3d9Driver::SelectScreens(std::span<DeviceTexture* const> screens) {
  targetCount_ = static_cast<int>(std::min<std::size_t>(screens.size(), targets_.size()));
  for (int i = 0; i < targetCount_; ++i) {
    targets_[static_cast<std::size_t>(i)] =
        static_cast<D3d9Texture*>(screens[static_cast<std::size_t>(i)]);
  }
  BindTarget();
}

void D3d9Driver::BindTarget() {
  if (!device_ || !Surfaces(screen_).color) return;
  IDirect3DSurface9* depth = Surfaces(screen_).depth.Get();
  int width = width_, height = height_;
  if (targetCount_ > 0 && targets_[0]->surface) {
    depth = targets_[0]->depth.Get();
    width = targets_[0]->width;
    height = targets_[0]->height;
  }
  for (int i = 0; i < maxDrawTargets_; ++i) {
    IDirect3DSurface9* target = nullptr;
    if (targetCount_ > 0 && i < targetCount_) {
      target = targets_[static_cast<std::size_t>(i)]->surface.Get();
    } else if (i == 0) {
      target = Surfaces(screen_).color.Get();
    }
    if (target || i > 0) device_->SetRenderTarget(static_cast<DWORD>(i), target);
  }
  device_->SetDepthStencilSurface(depth);
  const D3DVIEWPORT9 viewport{0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height),
                              0.0f, 1.0f};
  device_->SetViewport(&viewport);
}

void D3d9Driver::Clear() {
  if (!device_ || !front_.color) return;
  DWORD targets = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  if (depthFormat_ == D3DFMT_D24S8) targets |= D3DCLEAR_STENCIL;
  device_->Clear(0, nullptr, targets, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
}

// Where the screen goes in the window's client area: all of it in a window
// of the screen's size, else scaled to fit with its aspect kept and centred.
RECT D3d9Driver::ShownArea() const {
  RECT client{0, 0, width_, height_};
  GetClientRect(window_, &client);
  const ScreenArea shown =
      FitScreen(width_, height_, client.right - client.left, client.bottom - client.top);
  return {shown.left, shown.top, shown.left + shown.width, shown.top + shown.height};
}

void D3d9Driver::ShowScreen(Screen screen) {
  EndDrawing();
  shown_ = screen;
  if (!front_.color && !RecoverDevice()) return;
  {
    // Released before presenting: a reset after a lost device fails while
    // any reference to the back buffer is held.
    ComReference<IDirect3DSurface9> backBuffer;
    if (FAILED(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()))) return;
    device_->StretchRect(Surfaces(screen).color.Get(), nullptr, backBuffer.Get(), nullptr,
                         D3DTEXF_NONE);
  }
  const RECT shown = ShownArea();
  const HRESULT result = device_->Present(nullptr, &shown, nullptr, nullptr);
  if (screen == Screen::Front) frontShownAt_ = GetTickCount();
  if (result == D3DERR_DEVICELOST) RecoverDevice();
}

void D3d9Driver::Present() { ShowScreen(Screen::Back); }

void D3d9Driver::ShowFrontScreen() { ShowScreen(Screen::Front); }

bool D3d9Driver::ReadScreen(Screen screen, RgbImage* image, std::string* error) {
  if (!device_ || !Surfaces(screen).color) {
    *error = "the device is lost";
    return false;
  }
  EndDrawing();
  HRESULT result = S_OK;
  if (!readback_ && FAILED(result = device_->CreateOffscreenPlainSurface(
                               static_cast<UINT>(width_), static_cast<UINT>(height_), kScreenFormat,
                               D3DPOOL_SYSTEMMEM, readback_.Out(), nullptr))) {
    *error = "CreateOffscreenPlainSurface failed (" + HresultText(result) + ")";
    return false;
  }
  if (FAILED(result =
                 device_->GetRenderTargetData(Surfaces(screen).color.Get(), readback_.Get()))) {
    *error = "GetRenderTargetData failed (" + HresultText(result) + ")";
    return false;
  }
  D3DLOCKED_RECT locked;
  if (FAILED(result = readback_->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    *error = "LockRect failed (" + HresultText(result) + ")";
    return false;
  }
  image->width = width_;
  image->height = height_;
  image->pixels.resize(static_cast<std::size_t>(width_) * height_ * 3);
  // X8R8G8B8 is B, G, R, X in memory; rows already run top to bottom.
  for (int row = 0; row < height_; ++row) {
    const auto* source = static_cast<const std::uint8_t*>(locked.pBits) +
                         static_cast<std::ptrdiff_t>(row) * locked.Pitch;
    std::uint8_t* target = image->pixels.data() + static_cast<std::size_t>(row) * width_ * 3;
    for (int column = 0; column < width_; ++column) {
      target[column * 3 + 0] = source[column * 4 + 2];
      target[column * 3 + 1] = source[column * 4 + 1];
      target[column * 3 + 2] = source[column * 4 + 0];
    }
  }
  readback_->UnlockRect();
  return true;
}

bool D3d9Driver::EnsureTextTexture(int width, int height) {
  const int wantedWidth = powerOfTwoTextures_ ? NextPowerOfTwo(width) : width;
  const int wantedHeight = powerOfTwoTextures_ ? NextPowerOfTwo(height) : height;
  if (textTexture_ && textTextureWidth_ >= wantedWidth && textTextureHeight_ >= wantedHeight)
    return true;
  const int newWidth = std::max(wantedWidth, textTextureWidth_);
  const int newHeight = std::max(wantedHeight, textTextureHeight_);
  if (FAILED(device_->CreateTexture(static_cast<UINT>(newWidth), static_cast<UINT>(newHeight), 1, 0,
                                    D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, textTexture_.Out(),
                                    nullptr))) {
    textTextureWidth_ = textTextureHeight_ = 0;
    return false;
  }
  textTextureWidth_ = newWidth;
  textTextureHeight_ = newHeight;
  return true;
}

void D3d9Driver::DrawImage(const RgbaImage& image) {
  // The image goes into a texture, blended onto the screen as one quad.
  if (!device_ || !EnsureTextTexture(image.width, image.height)) return;
  D3DLOCKED_RECT locked;
  if (FAILED(textTexture_->LockRect(0, &locked, nullptr, 0))) return;
  CopyRgbaInto(locked, image.pixels.data(), image.width, image.height);
  textTexture_->UnlockRect(0);
  if (!BeginDrawing()) return;

  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetFVF(kTextVertexFormat);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->SetTexture(0, textTexture_.Get());
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Direct3D 9 puts pixel centres on whole coordinates: the quad's corners
  // go half a pixel up-left so each texel covers exactly one pixel.
  const float x0 = static_cast<float>(image.x) - 0.5f, y0 = static_cast<float>(image.y) - 0.5f;
  const float x1 = static_cast<float>(image.x + image.width) - 0.5f;
  const float y1 = static_cast<float>(image.y + image.height) - 0.5f;
  const float u1 = static_cast<float>(image.width) / static_cast<float>(textTextureWidth_);
  const float v1 = static_cast<float>(image.height) / static_cast<float>(textTextureHeight_);
  const TextVertex quad[4] = {
      {x0, y0, 0.0f, 1.0f, 0.0f, 0.0f},
      {x1, y0, 0.0f, 1.0f, u1, 0.0f},
      {x0, y1, 0.0f, 1.0f, 0.0f, v1},
      {x1, y1, 0.0f, 1.0f, u1, v1},
  };
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TextVertex));
  device_->SetTexture(0, nullptr);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

std::unique_ptr<DeviceShader> D3d9Driver::CreateShader(ShaderKind kind,
                                                       std::span<const std::uint8_t> bytecode,
                                                       std::string* error) {
  if (!device_ || shaderVersion_ == 0) {
    *error = "no programmable shaders on this device";
    return nullptr;
  }
  // The bytecode is read as whole DWORD tokens; the bytes may sit anywhere.
  std::vector<DWORD> tokens((bytecode.size() + sizeof(DWORD) - 1) / sizeof(DWORD));
  std::memcpy(tokens.data(), bytecode.data(), bytecode.size());
  auto shader = std::make_unique<D3d9Shader>();
  const HRESULT result = kind == ShaderKind::Vertex
                             ? device_->CreateVertexShader(tokens.data(), shader->vertex.Out())
                             : device_->CreatePixelShader(tokens.data(), shader->pixel.Out());
  if (FAILED(result)) {
    *error = "the device refused the shader (" + HresultText(result) + ")";
    return nullptr;
  }
  return shader;
}

std::unique_ptr<DeviceMesh> D3d9Driver::CreateMesh(const Model& model, std::string* error) {
  if (!device_) {
    *error = "no device";
    return nullptr;
  }
  auto mesh = std::make_unique<D3d9Mesh>();
  mesh->vertexCount = static_cast<UINT>(model.vertices.size());
  if (model.vertices.empty() || model.indices.empty())
    return mesh;  // nothing to draw, nothing to store
  if (model.vertices.size() - 1 > maxVertexIndex_) {
    *error = "the mesh has more vertices than the device can index";
    return nullptr;
  }
  // 32-bit indices where the device takes them; 16-bit ones fit any mesh it
  // can index otherwise, as the vertex count was checked.
  const UINT indexSize = index32_ ? 4 : 2;
  const UINT vertexBytes = static_cast<UINT>(model.vertices.size() * sizeof(MeshVertex));
  const UINT indexBytes = static_cast<UINT>(model.indices.size() * indexSize);
  HRESULT result = device_->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                               mesh->vertices.Out(), nullptr);
  if (SUCCEEDED(result)) {
    result = device_->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY,
                                        index32_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                        mesh->indices.Out(), nullptr);
  }
  void* data = nullptr;
  if (SUCCEEDED(result) && SUCCEEDED(result = mesh->vertices->Lock(0, 0, &data, 0))) {
    std::memcpy(data, model.vertices.data(), vertexBytes);
    mesh->vertices->Unlock();
  }
  if (SUCCEEDED(result) && SUCCEEDED(result = mesh->indices->Lock(0, 0, &data, 0))) {
    if (index32_) {
      std::memcpy(data, model.indices.data(), indexBytes);
    } else {
      auto* shortIndices = static_cast<std::uint16_t*>(data);
      for (std::size_t i = 0; i < model.indices.size(); ++i) {
        shortIndices[i] = static_cast<std::uint16_t>(model.indices[i]);
      }
    }
    mesh->indices->Unlock();
  }
  if (FAILED(result)) {
    *error = "the device could not store the mesh (" + HresultText(result) + ")";
    return nullptr;
  }
  return mesh;
}

std::unique_ptr<DeviceTexture> D3d9Driver::CreateTexture(const TextureLevels& texture,
                                                         std::string* error) {
  auto created = std::make_unique<D3d9Texture>();
  const TexelImage& top = texture.levels.front();
  HRESULT result =
      device_->CreateTexture(static_cast<UINT>(top.width), static_cast<UINT>(top.height),
                             static_cast<UINT>(texture.levels.size()), 0, D3DFMT_A8R8G8B8,
                             D3DPOOL_MANAGED, created->texture.Out(), nullptr);
  for (std::size_t level = 0; SUCCEEDED(result) && level < texture.levels.size(); ++level) {
    const TexelImage& image = texture.levels[level];
    D3DLOCKED_RECT locked{};
    result = created->texture->LockRect(static_cast<UINT>(level), &locked, nullptr, 0);
    if (FAILED(result)) break;
    CopyRgbaInto(locked, image.pixels.data(), image.width, image.height);
    created->texture->UnlockRect(static_cast<UINT>(level));
  }
  if (FAILED(result)) {
    *error = "the device could not store the texture (" + HresultText(result) + ")";
    return nullptr;
  }
  return created;
}

void D3d9Driver::DrawMesh(DeviceMesh& deviceMesh, const MeshPart& part, DeviceShader& vertexShader,
                          DeviceShader& pixelShader, const ShaderConstants& constants,
                          const DrawSurface& surface) {
  auto& mesh = static_cast<D3d9Mesh&>(deviceMesh);
  auto& vertex = static_cast<D3d9Shader&>(vertexShader);
  auto& pixel = static_cast<D3d9Shader&>(pixelShader);
  if (!mesh.indices || !vertex.vertex || !pixel.pixel || !BeginDrawing()) return;
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, surface.blended ? FALSE : TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // Front faces are clockwise: the counter-clockwise ones are culled.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  SetBlend(surface.blended ? BlendMode::Alpha : BlendMode::None);
  if (surface.program) SetProgramSamplers(*surface.program, 2);
  const std::pair<DWORD, DeviceTexture*> samplers[] = {{0, surface.texture}, {1, surface.bump}};
  for (const auto& [sampler, texture] : samplers) {
    device_->SetTexture(sampler, static_cast<D3d9Texture*>(texture)->texture.Get());
    device_->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device_->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device_->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  }
  device_->SetVertexDeclaration(meshDeclaration_.Get());
  device_->SetVertexShader(vertex.vertex.Get());
  device_->SetPixelShader(pixel.pixel.Get());
  device_->SetVertexShaderConstantF(0, constants.vertex[0].data(), kVertexConstantCount);
  // A ps_2_0 device has 32 pixel constant registers and refuses more.
  const UINT pixelRegisters =
      shaderVersion_ >= 300 ? registers::kPixelRegisterCount3 : registers::kPixelRegisterCount2;
  device_->SetPixelShaderConstantF(0, constants.pixel[0].data(), pixelRegisters);
  device_->SetStreamSource(0, mesh.vertices.Get(), 0, sizeof(MeshVertex));
  device_->SetIndices(mesh.indices.Get());
  // A device takes at most MaxPrimitiveCount triangles a call.
  ForEachTriangleRun(part, maxPrimitiveCount_,
                     [&](std::uint32_t firstIndex, std::uint32_t triangles) {
                       device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh.vertexCount,
                                                     firstIndex, triangles);
                     });
}

D3d9Texture::~D3d9Texture() {
  if (owner) owner->ForgetScreen(this);
}

bool D3d9Driver::HasScreenFormat(PixelFormat format) {
  if (!direct3d_) return false;
  D3DDISPLAYMODE display{};
  direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &display);
  return SUCCEEDED(direct3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display.Format,
                                                D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                                D3dFormatOf(format)));
}

HRESULT D3d9Driver::StoreScreen(D3d9Texture& screen) {
  const auto width = static_cast<UINT>(screen.width), height = static_cast<UINT>(screen.height);
  HRESULT result =
      device_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3dFormatOf(screen.format),
                             D3DPOOL_DEFAULT, screen.texture.Out(), nullptr);
  if (SUCCEEDED(result)) result = screen.texture->GetSurfaceLevel(0, screen.surface.Out());
  if (SUCCEEDED(result)) {
    result = device_->CreateDepthStencilSurface(width, height, depthFormat_, D3DMULTISAMPLE_NONE,
                                                0, FALSE, screen.depth.Out(), nullptr);
  }
  if (FAILED(result)) {
    screen.surface.Reset();
    screen.texture.Reset();
    return result;
  }
  // Black as the library promises; the device leaves new surfaces undefined.
  const std::array<D3d9Texture*, 4> targets = targets_;
  const int targetCount = targetCount_;
  targets_[0] = &screen;
  targetCount_ = 1;
  BindTarget();
  Clear();
  targets_ = targets;
  targetCount_ = targetCount;
  BindTarget();
  return S_OK;
}

std::unique_ptr<DeviceTexture> D3d9Driver::CreateScreen(int width, int height, PixelFormat format,
                                                        std::string* error) {
  if (!device_) {
    *error = "no device";
    return nullptr;
  }
  auto screen = std::make_unique<D3d9Texture>();
  screen->width = width;
  screen->height = height;
  screen->format = format;
  if (const HRESULT result = StoreScreen(*screen); FAILED(result)) {
    *error = std::string("the device cannot make a ") + PixelFormatName(format) + " screen of " +
             std::to_string(width) + " x " + std::to_string(height) + " (" + HresultText(result) +
             ")";
    return nullptr;
  }
  screen->owner = this;
  screens_.push_back(screen.get());
  return screen;
}

std::unique_ptr<DeviceTexture> D3d9Driver::CreateImage(int width, int height, PixelFormat format,
                                                       std::span<const std::uint8_t> pixels,
                                                       std::string* error) {
  if (!device_) {
    *error = "no device";
    return nullptr;
  }
  auto image = std::make_unique<D3d9Texture>();
  image->width = width;
  image->height = height;
  image->format = format;
  HRESULT result = device_->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                          D3dFormatOf(format), D3DPOOL_MANAGED,
                                          image->texture.Out(), nullptr);
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(result) && SUCCEEDED(result = image->texture->LockRect(0, &locked, nullptr, 0))) {
    CopyPixelRows(pixels.data(),
                  static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * BytesPerPixel(format)),
                  static_cast<std::uint8_t*>(locked.pBits), locked.Pitch, width, height, format);
    image->texture->UnlockRect(0);
  }
  if (FAILED(result)) {
    *error = "the device could not store the " + std::to_string(width) + " x " +
             std::to_string(height) + " " + PixelFormatName(format) + " texture (" +
             HresultText(result) + ")";
    return nullptr;
  }
  return image;
}

bool D3d9Driver::ReadScreenRectangle(DeviceTexture& deviceScreen, int x, int y, int width,
                                     int height, std::span<std::uint8_t> pixels,
                                     std::string* error) {
  auto& screen = static_cast<D3d9Texture&>(deviceScreen);
  if (!device_ || !screen.surface) {
    *error = "the device is lost";
    return false;
  }
  EndDrawing();
  ComReference<IDirect3DSurface9> copy;
  HRESULT result = device_->CreateOffscreenPlainSurface(
      static_cast<UINT>(screen.width), static_cast<UINT>(screen.height), D3dFormatOf(screen.format),
      D3DPOOL_SYSTEMMEM, copy.Out(), nullptr);
  if (SUCCEEDED(result)) result = device_->GetRenderTargetData(screen.surface.Get(), copy.Get());
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(result)) result = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(result)) {
    *error = "the screen could not be copied (" + HresultText(result) + ")";
    return false;
  }
  const std::size_t pixelBytes = BytesPerPixel(screen.format);
  const auto* from = static_cast<const std::uint8_t*>(locked.pBits) +
                     static_cast<std::ptrdiff_t>(y) * locked.Pitch +
                     static_cast<std::ptrdiff_t>(static_cast<std::size_t>(x) * pixelBytes);
  CopyPixelRows(from, locked.Pitch, pixels.data(),
                static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * pixelBytes), width,
                height, screen.format);
  copy->UnlockRect();
  return true;
}

void D3d9Driver::SetProgramSamplers(const SamplerBindings& samplers, int first) {
  for (int sampler = first; sampler < kSamplerCount; ++sampler) {
    const auto index = static_cast<std::size_t>(sampler);
    const auto unit = static_cast<DWORD>(sampler);
    const auto* texture = static_cast<const D3d9Texture*>(samplers.textures[index]);
    device_->SetTexture(unit, texture ? texture->texture.Get() : nullptr);
    if (!texture) continue;
    const SamplerState& state = samplers.states[index];
    const DWORD filter = state.filter == TextureFilter::Point ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    const bool anisotropic = state.filter == TextureFilter::Anisotropic && anisotropicFilter_;
    device_->SetSamplerState(unit, D3DSAMP_MINFILTER,
                             anisotropic ? static_cast<DWORD>(D3DTEXF_ANISOTROPIC) : filter);
    device_->SetSamplerState(unit, D3DSAMP_MAGFILTER, filter);
    device_->SetSamplerState(unit, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device_->SetSamplerState(unit, D3DSAMP_MAXANISOTROPY, anisotropic ? maxAnisotropy_ : 1);
    const DWORD address = state.address == TextureAddress::Wrap     ? D3DTADDRESS_WRAP
                          : state.address == TextureAddress::Clamp  ? D3DTADDRESS_CLAMP
                          : state.address == TextureAddress::Mirror ? D3DTADDRESS_MIRROR
                                                                    : D3DTADDRESS_BORDER;
    device_->SetSamplerState(unit, D3DSAMP_ADDRESSU, address);
    device_->SetSamplerState(unit, D3DSAMP_ADDRESSV, address);
    device_->SetSamplerState(unit, D3DSAMP_BORDERCOLOR, 0);
  }
}

void D3d9Driver::SetBlend(BlendMode blend) {
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, blend == BlendMode::None ? FALSE : TRUE);
  switch (blend) {
    case BlendMode::None:
    case BlendMode::Alpha:
      device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      break;
    case BlendMode::Add:
      device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      break;
    case BlendMode::Multiply:
      device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
      device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
      break;
  }
}

void D3d9Driver::DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                          DeviceShader& pixelShader, const ShaderConstants& constants,
                          const SamplerBindings& samplers, BlendMode blend) {
  auto& vertex = static_cast<D3d9Shader&>(vertexShader);
  auto& pixel = static_cast<D3d9Shader&>(pixelShader);
  if (vertices.size() < 3 || !vertex.vertex || !pixel.pixel || !BeginDrawing()) return;
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetBlend(blend);
  SetProgramSamplers(samplers, 0);
  device_->SetVertexDeclaration(passDeclaration_.Get());
  device_->SetVertexShader(vertex.vertex.Get());
  device_->SetPixelShader(pixel.pixel.Get());
  device_->SetVertexShaderConstantF(0, constants.vertex[0].data(), kVertexConstantCount);
  const UINT pixelRegisters =
      shaderVersion_ >= 300 ? registers::kPixelRegisterCount3 : registers::kPixelRegisterCount2;
  device_->SetPixelShaderConstantF(0, constants.pixel[0].data(), pixelRegisters);
  const auto triangles = static_cast<UINT>(vertices.size() / 3);
  for (UINT first = 0; first < triangles;) {
    const UINT run = std::min<UINT>(triangles - first, std::max<DWORD>(maxPrimitiveCount_, 1));
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, run, vertices.data() + first * 3,
                             sizeof(PassVertex));
    first += run;
  }
  for (DWORD unit = 0; unit < kSamplerCount; ++unit) device_->SetTexture(unit, nullptr);
}

}  // namespace

std::unique_ptr<Driver> CreateDriver() { return std::make_unique<D3d9Driver>(); }

}  // namespace platform
