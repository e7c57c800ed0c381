// The Win32 + Direct3D 9 driver's drawing: the two screens, clearing, showing
// and reading them, images and meshes.
#include "d3d9_driver.h"

namespace shadekit {

namespace {

// A screen-space vertex of the text quad, for the fixed-function pipeline.
struct TextVertex {
  float x, y, z, rhw;
  float u, v;
};

constexpr DWORD kTextVertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;

int NextPowerOfTwo(int value) {
  int power = 1;
  while (power < value) power *= 2;
  return power;
}

}  // namespace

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

bool D3d9Driver::ShowScreen(Screen screen, std::string* error) {
  EndDrawing();
  shown_ = screen;
  if (!front_.color && !RecoverDevice()) {
    *error = "the device is lost";
    return false;
  }
  {
    // Released before presenting: a reset after a lost device fails while
    // any reference to the back buffer is held.
    ComReference<IDirect3DSurface9> backBuffer;
    if (const HRESULT result =
            device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out());
        FAILED(result)) {
      *error = "the back buffer cannot be had (" + HresultText(result) + ")";
      return false;
    }
    device_->StretchRect(Surfaces(screen).color.Get(), nullptr, backBuffer.Get(), nullptr,
                         D3DTEXF_NONE);
  }
  const RECT shown = ShownArea();
  const HRESULT result = device_->Present(nullptr, &shown, nullptr, nullptr);
  if (screen == Screen::Front) frontShownAt_ = GetTickCount();
  // A device that is back at once lost this frame with its screens; the
  // reset has said so in its one line, so the present is no failure of its own.
  if (result == D3DERR_DEVICELOST && RecoverDevice()) return true;
  if (FAILED(result)) {
    *error = "the device did not present (" + HresultText(result) + ")";
    return false;
  }
  return true;
}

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

bool D3d9Driver::DrawImage(const RgbaImage& image, std::string* error) {
  // The image goes into a texture, blended onto the screen as one quad.
  if (!device_ || !EnsureTextTexture(image.width, image.height)) {
    *error = "the device could not store a " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " texture for the image";
    return false;
  }
  D3DLOCKED_RECT locked;
  if (const HRESULT result = textTexture_->LockRect(0, &locked, nullptr, 0); FAILED(result)) {
    *error = "the image's texture cannot be written (" + HresultText(result) + ")";
    return false;
  }
  CopyRgbaInto(locked, image.pixels.data(), image.width, image.height);
  textTexture_->UnlockRect(0);
  if (!BeginDrawing()) {
    *error = "the device cannot draw now (lost or not reset)";
    return false;
  }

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
  return true;
}

bool D3d9Driver::DrawMesh(DeviceMesh& deviceMesh, const MeshPart& part, DeviceShader& vertexShader,
                          DeviceShader& pixelShader, const ShaderConstants& constants,
                          const DrawSurface& surface, std::string* error) {
  auto& mesh = static_cast<D3d9Mesh&>(deviceMesh);
  auto& vertex = static_cast<D3d9Shader&>(vertexShader);
  auto& pixel = static_cast<D3d9Shader&>(pixelShader);
  if (!mesh.indices || !vertex.vertex || !pixel.pixel) {
    *error = "the mesh or a shader of the pair is not on the device";
    return false;
  }
  if (!BeginDrawing()) {
    *error = "the device cannot draw now (lost or not reset)";
    return false;
  }
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, surface.blend != BlendMode::None ? FALSE : TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // Front faces are clockwise: the counter-clockwise ones are culled.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  SetBlend(surface.blend);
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
  SetStages(*meshDeclaration_.Get(), vertex, pixel, constants);
  device_->SetStreamSource(0, mesh.vertices.Get(), 0, sizeof(MeshVertex));
  device_->SetIndices(mesh.indices.Get());
  // A device takes at most MaxPrimitiveCount triangles a call.
  HRESULT failure = S_OK;
  ForEachTriangleRun(part, maxPrimitiveCount_,
                     [&](std::uint32_t firstIndex, std::uint32_t triangles) {
                       const HRESULT result = device_->DrawIndexedPrimitive(
                           D3DPT_TRIANGLELIST, 0, 0, mesh.vertexCount, firstIndex, triangles);
                       if (FAILED(result) && SUCCEEDED(failure)) failure = result;
                     });
  if (FAILED(failure)) {
    *error = "the device refused the draw (" + HresultText(failure) + ")";
    return false;
  }
  return true;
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

void D3d9Driver::SetStages(IDirect3DVertexDeclaration9& declaration, D3d9Shader& vertex,
                           D3d9Shader& pixel, const ShaderConstants& constants) {
  device_->SetVertexDeclaration(&declaration);
  device_->SetVertexShader(vertex.vertex.Get());
  device_->SetPixelShader(pixel.pixel.Get());
  device_->SetVertexShaderConstantF(0, constants.vertex[0].data(), kVertexConstantCount);
  // A ps_2_0 device has 32 pixel constant registers and refuses more.
  const auto pixelRegisters = static_cast<UINT>(registers::PixelRegisterCount(shaderVersion_));
  device_->SetPixelShaderConstantF(0, constants.pixel[0].data(), pixelRegisters);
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

bool D3d9Driver::DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                          DeviceShader& pixelShader, const ShaderConstants& constants,
                          const SamplerBindings& samplers, BlendMode blend, std::string* error) {
  auto& vertex = static_cast<D3d9Shader&>(vertexShader);
  auto& pixel = static_cast<D3d9Shader&>(pixelShader);
  if (!vertex.vertex || !pixel.pixel) {
    *error = "a shader of the pair is not on the device";
    return false;
  }
  if (!BeginDrawing()) {
    *error = "the device cannot draw now (lost or not reset)";
    return false;
  }
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetBlend(blend);
  SetProgramSamplers(samplers, 0);
  SetStages(*passDeclaration_.Get(), vertex, pixel, constants);
  const auto triangles = static_cast<UINT>(vertices.size() / 3);
  for (UINT first = 0; first < triangles;) {
    const UINT run = std::min<UINT>(triangles - first, std::max<DWORD>(maxPrimitiveCount_, 1));
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, run, vertices.data() + first * 3,
                             sizeof(PassVertex));
    first += run;
  }
  for (DWORD unit = 0; unit < kSamplerCount; ++unit) device_->SetTexture(unit, nullptr);
  return true;
}

}  // namespace shadekit
