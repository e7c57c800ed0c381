// Screens to draw into, images, the program's samplers, full-screen passes
// and reading pixels back as numbers.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "builtin_shaders.h"
#include "image/screen_pixels.h"
#include "image/texture_image.h"
#include "library_state.h"
#include "model/model_images.h"
#include "operations.h"

namespace shadekit {
namespace {

bool ToPixelFormat(int format, PixelFormat* pixelFormat) {
  if (format < kScreenFormatRgba8 || format > kScreenFormatR32F) return false;
  *pixelFormat = static_cast<PixelFormat>(format);
  return true;
}

// A size and format a screen or image can have on this device; false with
// one line otherwise.
bool CheckTextureShape(int width, int height, int format,
                       PixelFormat* pixelFormat) {
  Driver& driver = *State().driver;
  if (!ToPixelFormat(format, pixelFormat)) {
    Fail("format " + std::to_string(format) + " is no screen format");
    return false;
  }
  const int maxSize = driver.MaxTextureSize();
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
    Fail(std::to_string(width) + " x " + std::to_string(height) +
                        " is outside the device's sizes (1 to " + std::to_string(maxSize) +
                        " a side)");
    return false;
  }
  if (!driver.HasScreenFormat(*pixelFormat)) {
    Fail(std::string("the device has no ") + PixelFormatName(*pixelFormat) + " screens");
    return false;
  }
  return true;
}

// The library's vertex stage for a pixel shader of the version; null with
// one line when it cannot be made or linked.
DeviceShader* PassVertexShader(ShaderObject& pixel) {
  LibraryState& state = State();
  std::unique_ptr<DeviceShader>& shader = state.passVertexShaders[pixel.info.version >= 300];
  std::string error;
  if (!shader) {
    shader = state.driver->CreateShader(ShaderKind::Vertex,
                                        BuiltinPassVertexShader(pixel.info.version), &error);
    if (!shader) {
      Fail("the library's pass vertex shader failed: " + error);
      return nullptr;
    }
  }
  if (!state.driver->LinkShaders(*shader, *pixel.device, &error)) {
    Fail(pixel.name + " cannot be drawn with the library's vertex stage: " + error);
    return nullptr;
  }
  return shader.get();
}

}  // namespace

int SelectScreens(const Handle* screens, int count) {
  LibraryState& state = State();
  if (!screens) return Fail("no screens given");
  const int most = std::min(kMaxDrawTargets, state.driver->MaxDrawTargets());
  if (count < 1 || count > most) {
    return Fail(std::to_string(count) + " screens: the device draws into 1 to " +
                                std::to_string(most) + " at once");
  }
  ScreenTargets targets;
  targets.count = count;
  const TextureObject* first = nullptr;
  for (int i = 0; i < count; ++i) {
    const TextureObject* screen = state.screens.Find(screens[i]);
    if (!screen) return FailHandle(screens[i], "screen");
    for (int j = 0; j < i; ++j) {
      if (targets.handles[static_cast<std::size_t>(j)] == screens[i])
        return Fail("screen " + HandleText(screens[i]) + " is given twice");
    }
    if (!first) first = screen;
    if (screen->width != first->width || screen->height != first->height ||
        BytesPerPixel(screen->format) != BytesPerPixel(first->format)) {
      return Fail("the screens differ in size or in bytes a pixel");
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

}  // namespace shadekit

namespace shadekit::operations {

int SelectDrawTargets(const Handle* screens, int count) {
  return SelectScreens(screens, count);
}

Handle MakeScreen(int width, int height, int format) {
  LibraryState& state = State();
  PixelFormat pixelFormat;
  if (!CheckTextureShape(width, height, format, &pixelFormat)) return -1;
  std::string error;
  TextureObject screen{state.driver->CreateScreen(width, height, pixelFormat, &error), width,
                       height, pixelFormat};
  if (!screen.device) return Fail(error);
  const Handle handle = state.screens.Add(std::move(screen));
  if (handle < 0) return Fail("too many screens");
  return handle;
}

int ReleaseScreen(Handle screen) {
  LibraryState& state = State();
  const TextureObject* object = state.screens.Find(screen);
  if (!object) return FailHandle(screen, "screen");
  if (IsDrawTarget(object->device.get())) SelectScreenTarget(Screen::Back);
  state.screens.Remove(screen);
  return 0;
}

Handle LoadImage(const char* path) {
  LibraryState& state = State();
  if (!path) return Fail("no file name given");
  MaterialImage named;
  named.file = path;
  ImageFileReader reader;
  const std::shared_ptr<const DecodedImage> decoded = reader.Read(&named);
  if (!decoded) return Fail(std::string(path) + ": " + named.error);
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
  if (!object.device) return Fail(std::string(path) + ": " + error);
  const Handle handle = state.images.Add(std::move(object));
  if (handle < 0) return Fail(std::string(path) + ": too many images");
  return handle;
}

Handle CreateImage(int width, int height, int format, const void* pixels) {
  LibraryState& state = State();
  PixelFormat pixelFormat;
  if (!CheckTextureShape(width, height, format, &pixelFormat)) return -1;
  if (!pixels) return Fail("no pixels given");
  const std::span<const std::uint8_t> bytes(
      static_cast<const std::uint8_t*>(pixels),
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
          BytesPerPixel(pixelFormat));
  std::string error;
  TextureObject image{state.driver->CreateImage(width, height, pixelFormat, bytes, &error), width,
                      height, pixelFormat};
  if (!image.device) return Fail(error);
  const Handle handle = state.images.Add(std::move(image));
  if (handle < 0) return Fail("too many images");
  return handle;
}

int GetImageSize(Handle imageOrScreen, int* width, int* height) {
  LibraryState& state = State();
  const TextureObject* object = state.images.Find(imageOrScreen);
  if (!object) object = state.screens.Find(imageOrScreen);
  if (!object) return FailHandle(imageOrScreen, "image or screen");
  if (!width || !height) return Fail("no place for the result given");
  *width = object->width;
  *height = object->height;
  return 0;
}

int ReleaseImage(Handle image) {
  if (!State().images.Remove(image)) return FailHandle(image, "image");
  return 0;
}

int SetShaderTexture(int sampler, Handle imageOrScreen) {
  LibraryState& state = State();
  if (sampler < 0 || sampler >= kSamplerCount) {
    return Fail("sampler " + std::to_string(sampler) + " is not s0-s15");
  }
  // -1, the failure value of LoadImage as well, unbinds.
  if (imageOrScreen < -1 ||
      (imageOrScreen >= 0 && !state.images.Find(imageOrScreen) &&
       !state.screens.Find(imageOrScreen))) {
    return Fail(HandleText(imageOrScreen) + " names no image or screen");
  }
  state.samplerHandles[static_cast<std::size_t>(sampler)] = imageOrScreen;
  return 0;
}

int SetSamplerState(int sampler, int filter, int address) {
  if (sampler < 0 || sampler >= kSamplerCount) {
    return Fail("sampler " + std::to_string(sampler) + " is not s0-s15");
  }
  if (filter < kFilterPoint || filter > kFilterAnisotropic) {
    return Fail("filter " + std::to_string(filter) + " is none of kFilter...");
  }
  if (address < kAddressWrap || address > kAddressBorder) {
    return Fail("address mode " + std::to_string(address) + " is none of kAddress...");
  }
  State().samplers.states[static_cast<std::size_t>(sampler)] = {
      static_cast<TextureFilter>(filter), static_cast<TextureAddress>(address)};
  return 0;
}

int DrawScreenQuad(Handle pixelShader) {
  LibraryState& state = State();
  ShaderObject* pixel = state.shaders.Find(pixelShader);
  if (!pixel) return FailHandle(pixelShader, "shader");
  if (pixel->kind != ShaderKind::Pixel)
    return Fail(HandleText(pixelShader) + " is a vertex shader");
  DeviceShader* vertex = PassVertexShader(*pixel);
  if (!vertex || !ResolveSamplers(0)) return -1;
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
  std::string error;
  if (!state.driver->DrawPass(quad, *vertex, *pixel->device, state.programConstants,
                              state.samplers, BlendMode::None, &error)) {
    return Fail("not drawn: " + error);
  }
  NoteDrawing();
  return 0;
}

int ReadScreenPixels(int target, int x, int y, int width, int height, float* rgba) {
  LibraryState& state = State();
  if (!rgba) return Fail("no place for the pixels given");
  const TextureObject* screen = nullptr;
  int screenWidth = kDefaultScreenWidth, screenHeight = kDefaultScreenHeight;
  if (target >= 0) {
    screen = state.screens.Find(target);
    if (!screen) return FailHandle(target, "screen");
    screenWidth = screen->width;
    screenHeight = screen->height;
  } else if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail("target " + std::to_string(target) + " is no screen");
  }
  if (width < 1 || height < 1 || x < 0 || y < 0 || x > screenWidth - width ||
      y > screenHeight - height) {
    return Fail("the rectangle " + std::to_string(width) + " x " +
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
      return Fail("the screen could not be read: " + error);
    }
    PixelsToFloatRgba(screen->format, state.readBuffer, rgba);
    return 0;
  }
  RgbImage image;
  if (!state.driver->ReadScreen(target == kDrawTargetFront ? Screen::Front : Screen::Back, &image,
                                &error)) {
    return Fail("the screen could not be read: " + error);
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


}  // namespace shadekit::operations
