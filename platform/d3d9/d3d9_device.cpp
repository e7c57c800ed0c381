// The Win32 + Direct3D 9 driver's device: creating and recovering it, its
// screens and capabilities, shaders, meshes and textures.
#include "d3d9_driver.h"

namespace shadekit {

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
    shaderVersion_ = kShaderVersion2;
  }
  if (caps.VertexShaderVersion >= D3DVS_VERSION(3, 0) &&
      caps.PixelShaderVersion >= D3DPS_VERSION(3, 0)) {
    shaderVersion_ = kShaderVersion3;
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

}  // namespace shadekit
