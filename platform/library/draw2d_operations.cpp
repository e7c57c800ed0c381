// Drawing images and screens in 2D, pixel for pixel or scaled and turned,
// batched: consecutive draws of one image go to the device as one pass.
#include <cmath>
#include <string>

#include "base/diagnostics.h"
#include "builtin_shaders.h"
#include "image/screen_pixels.h"
#include "library_state.h"
#include "operations.h"

namespace shadekit {
namespace {

// A corner of a quad in the target's pixels and the texture coordinates it
// takes.
struct Corner {
  float x, y, u, v;
};

// The image, shaders and samplers a 2D draw runs with, made the current
// batch unless it already is; false with one line when it cannot be drawn.
bool JoinBatch(Handle image, bool blended,
               LibraryState::ImageBatch** batch) {
  LibraryState& state = State();
  LibraryState::ImageBatch& current = state.batch;
  const TextureObject* object = state.images.Find(image);
  if (!object) object = state.screens.Find(image);
  if (!object) {
    FailHandle(image, "image or screen");
    return false;
  }
  if (IsDrawTarget(object->device.get())) {
    Fail("screen " + HandleText(image) + " is drawn into and cannot be drawn");
    return false;
  }
  DeviceShader* pixel = nullptr;
  const ShaderObject* userPixel = nullptr;
  if (state.userShadersFor2D) {
    userPixel = state.shaders.Find(state.pixelStage.shader);
    if (!userPixel) {
      if (!state.pixelStage.emptiedByFailedLoad)
        Fail("user shaders are on for 2D but no pixel shader is selected");
      return false;
    }
    pixel = userPixel->device.get();
  }
  const BlendMode blend = blended ? state.blendMode : BlendMode::None;
  if (!current.vertices.empty() && current.image == image && current.blend == blend &&
      (!pixel || current.pixelShader == pixel)) {
    *batch = &current;
    return true;
  }
  operations::DrawBatchedImages();
  std::string error;
  if (!pixel) {
    if (!state.spritePixelShader) {
      state.spritePixelShader =
          state.driver->CreateShader(ShaderKind::Pixel, BuiltinSpritePixelShader(), &error);
      if (!state.spritePixelShader) {
        Fail("the library's 2D pixel shader failed: " + error);
        return false;
      }
    }
    pixel = state.spritePixelShader.get();
  }
  const int version = userPixel ? userPixel->info.version : kShaderVersion2;
  std::unique_ptr<DeviceShader>& vertex = state.passVertexShaders[version >= kShaderVersion3];
  if (!vertex) {
    vertex = state.driver->CreateShader(ShaderKind::Vertex, BuiltinPassVertexShader(version), &error);
  }
  if (!vertex || !state.driver->LinkShaders(*vertex, *pixel, &error)) {
    Fail("the 2D shaders cannot be drawn together: " + error);
    return false;
  }
  // The library's own shader reads s0 alone; a program's reads what it bound.
  if (!ResolveSamplers(userPixel ? 1 : kSamplerCount)) return false;
  state.samplers.textures[0] = object->device.get();
  current.image = image;
  current.texture = object->device.get();
  current.blend = blend;
  current.vertexShader = vertex.get();
  current.pixelShader = pixel;
  *batch = &current;
  return true;
}

// Two triangles from the corners in the order top-left, top-right,
// bottom-left, bottom-right.
void AddQuad(LibraryState::ImageBatch& batch, const Corner (&corners)[4]) {
  const LibraryState& state = State();
  PassVertex vertices[4];
  for (int i = 0; i < 4; ++i) {
    const Corner& corner = corners[i];
    const ClipPoint clip = PixelToClip(corner.x, corner.y, state.targetWidth, state.targetHeight);
    vertices[i] = {clip.x, clip.y, 0, 1, corner.u, corner.v};
  }
  for (int i : {0, 1, 2, 2, 1, 3}) batch.vertices.push_back(vertices[i]);
}

int DrawRectangle(float x1, float y1, float x2, float y2,
                  Handle image, bool blended) {
  LibraryState::ImageBatch* batch = nullptr;
  if (!JoinBatch(image, blended, &batch)) return -1;
  AddQuad(*batch, {{x1, y1, 0, 0}, {x2, y1, 1, 0}, {x1, y2, 0, 1}, {x2, y2, 1, 1}});
  return 0;
}

}  // namespace
}  // namespace shadekit

namespace shadekit::operations {

bool ImageBatchWaiting() { return !State().batch.vertices.empty(); }

void DrawBatchedImages() {
  LibraryState& state = State();
  LibraryState::ImageBatch& batch = state.batch;
  if (batch.vertices.empty() || !state.running) return;
  std::string error;
  const bool drawn = state.driver->DrawPass(batch.vertices, *batch.vertexShader, *batch.pixelShader,
                                            state.programConstants, state.samplers, batch.blend,
                                            &error);
  batch.vertices.clear();
  // Reported as the draws' own, whichever operation came after them.
  if (!drawn) ReportFailure("DrawImage", "2D draws not drawn: " + error);
  NoteDrawing();
}

int SetDrawBlendMode(int mode) {
  if (mode < kBlendModeNone || mode > kBlendModeMultiply) {
    return Fail("mode " + std::to_string(mode) + " is none of kBlendMode...");
  }
  State().blendMode = static_cast<BlendMode>(mode);
  return 0;
}

int UseUserShadersFor2D(bool enable) {
  State().userShadersFor2D = enable;
  return 0;
}

int DrawImage(int x, int y, Handle image, bool blended) {
  int width = 0, height = 0;
  const TextureObject* object = State().images.Find(image);
  if (!object) object = State().screens.Find(image);
  if (object) {
    width = object->width;
    height = object->height;
  }
  return DrawRectangle(static_cast<float>(x), static_cast<float>(y),
                       static_cast<float>(x + width), static_cast<float>(y + height), image,
                       blended);
}

int DrawImageScaled(int x1, int y1, int x2, int y2, Handle image, bool blended) {
  return DrawRectangle(static_cast<float>(x1), static_cast<float>(y1),
                       static_cast<float>(x2), static_cast<float>(y2), image, blended);
}

int DrawImageRotated(float cx, float cy, float scale, float angle, Handle image, bool blended) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(scale) || !std::isfinite(angle)) {
    return Fail("the centre, scale or angle is not finite");
  }
  LibraryState::ImageBatch* batch = nullptr;
  if (!JoinBatch(image, blended, &batch)) return -1;
  int width = 0, height = 0;
  GetImageSize(image, &width, &height);
  const float halfWidth = static_cast<float>(width) * scale / 2;
  const float halfHeight = static_cast<float>(height) * scale / 2;
  const float cosine = std::cos(angle), sine = std::sin(angle);
  // Rows run down the screen, so turning +x towards +y is clockwise.
  auto corner = [&](float dx, float dy, float u, float v) {
    return Corner{cx + dx * cosine - dy * sine, cy + dx * sine + dy * cosine, u, v};
  };
  AddQuad(*batch, {corner(-halfWidth, -halfHeight, 0, 0), corner(halfWidth, -halfHeight, 1, 0),
                   corner(-halfWidth, halfHeight, 0, 1), corner(halfWidth, halfHeight, 1, 1)});
  return 0;
}

}  // namespace shadekit::operations
