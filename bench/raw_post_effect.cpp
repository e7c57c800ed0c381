// bench-raw-post-effect: the post-effect example's frame (examples/
// post_effect.cpp) with SDL2 and plain GL alone, the baseline for the
// library's screens and full-screen passes. The nine boxes go into an
// RGBA16F framebuffer texture of the window's size through the library's
// built-in model shaders; a bright pass, a blur across and a blur down run
// at half size between two more RGBA16F textures, and the composite draws
// into the window. Every shader is the GLSL the library's driver hands GL:
// the same bytecode (the example's .pso files, read from the working
// directory as the example reads them, and the library's built-in shaders)
// with its work on constants lifted out and translated to glsl120, adapted
// as the driver adapts it. The material, camera and light arrive as
// uniforms (shadekit::FillShaderConstants' values), never compiled in.
// State is set where a program written for this job would set it: once per
// pass, each program's pixel offset once. SHADEKIT_VSYNC,
// SHADEKIT_CAPTURE_DIR and SHADEKIT_CAPTURE_FRAMES act as for the library.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/frame_pacer.h"
#include "base/settings.h"
#include "builtin_shaders.h"
#include "image/screen_pixels.h"
#include "math/vector_math.h"
#include "model/draw_calls.h"
#include "model/model.h"
#include "raw_gl.h"
#include "scene/camera.h"
#include "scene/lighting.h"
#include "scene_report.h"
#include "shadekit.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_constants.h"

namespace {

constexpr int kWidth = kDefaultScreenWidth, kHeight = kDefaultScreenHeight;
constexpr int kHalfWidth = kWidth / 2, kHalfHeight = kHeight / 2;

// The example's scene and pass settings.
constexpr Vector kCameraPosition{0, 700, -1150};
constexpr Vector kCameraTarget{0, -50, 0};
constexpr float kThreshold[4] = {0.9f, 0, 0, 0};
constexpr float kAcrossStep[4] = {2.0f / kWidth, 0, 0, 0};
constexpr float kDownStep[4] = {0, 2.0f / kHeight, 0, 0};
constexpr float kStrength[4] = {1.2f, 0, 0, 0};

struct Vertex {
  float x, y, z, w, u, v;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "bench-raw-post-effect: %s\n", message.c_str());
  return 1;
}

// A linked program of translated shaders with its constant arrays.
struct Program {
  GLuint name = 0;
  shadekit::Preshader vertexWork, pixelWork;
  bench::StageUniforms vertexUniforms, pixelUniforms;
  shadekit::ShaderConstants lifted;  // the constants with the preshaders' results

  // Uploads the draw's constants, with what the preshaders compute from them.
  void Upload(const shadekit::ShaderConstants& constants) {
    const auto* use = &constants;
    if (!vertexWork.empty() || !pixelWork.empty()) {
      lifted = constants;
      vertexWork.Run(lifted.vertex);
      pixelWork.Run(lifted.pixel);
      use = &lifted;
    }
    vertexUniforms.Upload(use->vertex);
    pixelUniforms.Upload(use->pixel);
  }
};

bool MakeProgram(std::span<const std::uint8_t> vertexBytes,
                 std::span<const std::uint8_t> pixelBytes, int targetWidth, int targetHeight,
                 Program* program, std::string* error) {
  std::string vertexSource, pixelSource;
  const auto vertex = bench::CompileLiftedBytecode(vertexBytes, shadekit::ShaderKind::Vertex,
                                                   &program->vertexWork, &vertexSource, error);
  if (!vertex) return false;
  const auto pixel = bench::CompileLiftedBytecode(pixelBytes, shadekit::ShaderKind::Pixel,
                                                  &program->pixelWork, &pixelSource, error);
  if (!pixel) return false;
  program->name = glCreateProgram();
  glAttachShader(program->name, *vertex);
  glAttachShader(program->name, *pixel);
  // MojoShader names vertex input vN "vs_vN".
  for (GLuint input = 0; input < 4; ++input)
    glBindAttribLocation(program->name, input, ("vs_v" + std::to_string(input)).c_str());
  glLinkProgram(program->name);
  glDeleteShader(*vertex);
  glDeleteShader(*pixel);
  GLint linked = GL_FALSE;
  glGetProgramiv(program->name, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    *error = "the shaders do not link";
    return false;
  }
  program->vertexUniforms.Find(program->name, vertexSource, "vs");
  program->pixelUniforms.Find(program->name, pixelSource, "ps");
  glUseProgram(program->name);
  // MojoShader names sampler sN "ps_sN"; the library's driver puts sN on unit N.
  for (GLint unit = 0; unit < 2; ++unit) {
    glUniform1i(glGetUniformLocation(program->name, ("ps_s" + std::to_string(unit)).c_str()), unit);
  }
  // Half a pixel right and up: Direct3D 9's pixel centres, as the driver
  // sets it; each program here draws into targets of one size only.
  glUniform2f(glGetUniformLocation(program->name, "shadekit_pixelOffset"),
              1.0f / static_cast<float>(targetWidth), -1.0f / static_cast<float>(targetHeight));
  return true;
}

bool LoadPixelShader(const char* path, std::vector<std::uint8_t>* bytes, std::string* error) {
  if (shadekit::LoadShaderFile(path, shadekit::ShaderKind::Pixel, kShaderVersion3, bytes, nullptr,
                               error))
    return true;
  *error = std::string(path) + ": " + *error;
  return false;
}

// An RGBA16F texture with a depth buffer of its own, drawn into through a
// framebuffer, as the library's screens are.
struct Screen {
  GLuint texture = 0, depth = 0, framebuffer = 0;
  int width = 0, height = 0;
};

bool MakeScreen(int width, int height, Screen* screen) {
  screen->width = width;
  screen->height = height;
  glGenTextures(1, &screen->texture);
  glBindTexture(GL_TEXTURE_2D, screen->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenRenderbuffers(1, &screen->depth);
  glBindRenderbuffer(GL_RENDERBUFFER, screen->depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glGenFramebuffers(1, &screen->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, screen->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, screen->texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, screen->depth);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Two triangles over a target of the size, corner to corner, as the
// library's DrawScreenQuad places them.
void AppendQuad(int width, int height, std::vector<Vertex>* vertices) {
  const shadekit::ClipPoint a = shadekit::PixelToClip(0, 0, width, height);
  const shadekit::ClipPoint b =
      shadekit::PixelToClip(static_cast<float>(width), static_cast<float>(height), width, height);
  const Vertex corners[4] = {{a.x, a.y, 0, 1, 0, 0},
                             {b.x, a.y, 0, 1, 1, 0},
                             {a.x, b.y, 0, 1, 0, 1},
                             {b.x, b.y, 0, 1, 1, 1}};
  for (int corner : {0, 1, 2, 2, 1, 3}) vertices->push_back(corners[corner]);
}

}  // namespace

int main() {
  const shadekit::LibrarySettings settings = shadekit::ReadLibrarySettings();
  bench::FrameRecorder recorder;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(std::string("SDL_Init: ") + SDL_GetError());
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window =
      SDL_CreateWindow("bench-raw-post-effect", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) return Fail(std::string("window or GL context: ") + SDL_GetError());
  SDL_GL_SetSwapInterval(0);
  if (SDL_GL_ExtensionSupported("GL_ARB_clip_control"))
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

  std::string error;
  std::vector<std::uint8_t> brightBytes, blurBytes, compositeBytes;
  Program model, bright, blur, composite;
  if (!LoadPixelShader("bright_pass.pso", &brightBytes, &error) ||
      !LoadPixelShader("blur.pso", &blurBytes, &error) ||
      !LoadPixelShader("composite.pso", &compositeBytes, &error) ||
      !MakeProgram(shadekit::BuiltinModelVertexShader(), shadekit::BuiltinModelPixelShader(),
                   kWidth, kHeight, &model, &error) ||
      !MakeProgram(shadekit::BuiltinPassVertexShader(kShaderVersion2), brightBytes, kHalfWidth,
                   kHalfHeight, &bright, &error) ||
      !MakeProgram(shadekit::BuiltinPassVertexShader(kShaderVersion2), blurBytes, kHalfWidth,
                   kHalfHeight, &blur, &error) ||
      !MakeProgram(shadekit::BuiltinPassVertexShader(kShaderVersion2), compositeBytes, kWidth,
                   kHeight, &composite, &error))
    return Fail(error);

  // The box, as the library loads it: one buffer pair, parts drawn opaque first.
  shadekit::Model box;
  if (!shadekit::LoadModelFile("NormalBox.mqo", &box, &error)) return Fail(error);
  std::vector<shadekit::SurfaceMaterial> materials;
  std::vector<std::size_t> drawOrder;
  for (const shadekit::MeshPart& part : box.parts) {
    const bool known = part.material >= 0 && part.material < static_cast<int>(box.materials.size());
    materials.push_back(shadekit::SurfaceMaterialFrom(
        known ? &box.materials[static_cast<std::size_t>(part.material)] : nullptr));
  }
  for (bool blended : {false, true}) {
    for (std::size_t i = 0; i < box.parts.size(); ++i) {
      if ((materials[i].diffuse.a < 1.0f) == blended && shadekit::TriangleCount(box.parts[i]) > 0)
        drawOrder.push_back(i);
    }
  }
  GLuint meshBuffers[2] = {};
  glGenBuffers(2, meshBuffers);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshBuffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(box.indices.size() * sizeof(std::uint32_t)),
               box.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, meshBuffers[0]);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(box.vertices.size() * sizeof(shadekit::MeshVertex)),
               box.vertices.data(), GL_STATIC_DRAW);
  // The quads of both target sizes in one buffer: the half size first.
  std::vector<Vertex> quads;
  AppendQuad(kHalfWidth, kHalfHeight, &quads);
  AppendQuad(kWidth, kHeight, &quads);
  GLuint quadBuffer = 0;
  glGenBuffers(1, &quadBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads.size() * sizeof(Vertex)),
               quads.data(), GL_STATIC_DRAW);
  // Vertex arrays of the two layouts.
  GLuint layouts[2] = {};
  glGenVertexArrays(2, layouts);
  glBindVertexArray(layouts[0]);
  glBindBuffer(GL_ARRAY_BUFFER, meshBuffers[0]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshBuffers[1]);
  constexpr auto stride = static_cast<GLsizei>(sizeof(shadekit::MeshVertex));
  auto at = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(shadekit::MeshVertex, position)));
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(shadekit::MeshVertex, normal)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(shadekit::MeshVertex, uv)));
  glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(shadekit::MeshVertex, color)));
  for (GLuint input = 0; input < 4; ++input) glEnableVertexAttribArray(input);
  glBindVertexArray(layouts[1]);
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), at(offsetof(Vertex, u)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);

  // The model's own textures: the library's white one at s0 and s1, wrapped
  // and filtered as the driver makes model textures.
  GLuint white = 0;
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  const std::uint8_t whitePixel[4] = {255, 255, 255, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, whitePixel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The passes sample linearly, clamped, as the example sets s0 and s1.
  GLuint linearClamp = 0;
  glGenSamplers(1, &linearClamp);
  glSamplerParameteri(linearClamp, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(linearClamp, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(linearClamp, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(linearClamp, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  Screen scene, glow, across;
  if (!MakeScreen(kWidth, kHeight, &scene) || !MakeScreen(kHalfWidth, kHalfHeight, &glow) ||
      !MakeScreen(kHalfWidth, kHalfHeight, &across))
    return Fail("an RGBA16F framebuffer is incomplete");

  // The example's light: the default one off, one white point light.
  shadekit::Light lamp;
  shadekit::MakePointLight(Vector{0, 250, -250}, 3000, 0.6f, 0, 0, &lamp);
  lamp.diffuse = {1.5f, 0.9f, 0.45f, 1};
  lamp.ambient = {0.1f, 0.1f, 0.25f, 1};
  const shadekit::Light* lights[] = {&lamp};
  shadekit::Camera camera = shadekit::DefaultCamera(kWidth, kHeight);
  shadekit::CameraViewMatrix(kCameraPosition, kCameraTarget, &camera.view);
  camera.eye = kCameraPosition;
  camera.target = kCameraTarget;
  shadekit::ShaderConstants constants;
  shadekit::DrawInputs inputs{shadekit::IdentityMatrix(), &camera, {}, {0, 0, 0, 0}, lights};
  inputs.vertexColors = box.vertexColors;

  glDepthFunc(GL_LEQUAL);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  // One constant register of a pass, c0.
  auto passConstant = [&constants](const float(&value)[4]) {
    std::copy_n(value, 4, constants.pixel[0].data());
  };
  auto selectScreen = [](const Screen& screen) {
    glBindFramebuffer(GL_FRAMEBUFFER, screen.framebuffer);
    glViewport(0, 0, screen.width, screen.height);
  };
  constexpr GLint kHalfQuad = 0, kFullQuad = 6;

  std::optional<shadekit::FramePacer> pacer;
  if (settings.vsync) pacer.emplace(true, false);
  const auto& captureFrames = settings.captureFrames;
  // frame counts as the example's does, from 0; presented frames from 1.
  for (int frame = 0; !recorder.Finished(); ++frame) {
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) return Fail("the window was closed");
    }
    // The scene into its float screen.
    selectScreen(scene);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glUseProgram(model.name);
    glBindVertexArray(layouts[0]);
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, white);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, white);
    const float turn = static_cast<float>(frame) * 0.02f;
    for (int i = 0; i < 9; ++i) {
      inputs.world = shadekit::WorldMatrix(
          {1, 1, 1}, {0.4f, turn + static_cast<float>(i), 0},
          {static_cast<float>(i % 3 - 1) * 330, 0, static_cast<float>(i / 3 - 1) * 330});
      for (std::size_t part : drawOrder) {
        inputs.material = materials[part];
        shadekit::FillShaderConstants(inputs, &constants);
        const bool blended = materials[part].diffuse.a < 1.0f;
        glDepthMask(blended ? GL_FALSE : GL_TRUE);
        if (blended) {
          glEnable(GL_BLEND);
          glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
          glDisable(GL_BLEND);
        }
        model.Upload(constants);
        glDrawElements(GL_TRIANGLES,
                       static_cast<GLsizei>(shadekit::TriangleCount(box.parts[part]) * 3),
                       GL_UNSIGNED_INT, at(box.parts[part].firstIndex * sizeof(std::uint32_t)));
      }
    }
    // The passes: no depth, no culling, no blending, s0 and s1 linear and clamped.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glBindVertexArray(layouts[1]);
    glBindSampler(0, linearClamp);
    glBindSampler(1, linearClamp);
    auto pass = [&](const Screen* target, Program& program, GLuint source, const float(&c0)[4],
                    GLint firstVertex) {
      if (target) {
        selectScreen(*target);
      } else {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
      }
      glUseProgram(program.name);
      glBindTexture(GL_TEXTURE_2D, source);
      passConstant(c0);
      program.Upload(constants);
      glDrawArrays(GL_TRIANGLES, firstVertex, 6);
    };
    pass(&glow, bright, scene.texture, kThreshold, kHalfQuad);
    pass(&across, blur, glow.texture, kAcrossStep, kHalfQuad);
    pass(&glow, blur, across.texture, kDownStep, kHalfQuad);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, glow.texture);
    glActiveTexture(GL_TEXTURE0);
    pass(nullptr, composite, scene.texture, kStrength, kFullQuad);

    if (!settings.captureDirectory.empty() &&
        std::binary_search(captureFrames.begin(), captureFrames.end(), frame + 1))
      bench::CaptureFrame(settings.captureDirectory, frame + 1, kWidth, kHeight, false);
    SDL_GL_SwapWindow(window);
    if (pacer) pacer->FramePresented();
    recorder.FramePresented();
  }
  recorder.WriteReport(stdout);
  for (const Screen& screen : {scene, glow, across}) {
    glDeleteFramebuffers(1, &screen.framebuffer);
    glDeleteRenderbuffers(1, &screen.depth);
    glDeleteTextures(1, &screen.texture);
  }
  glDeleteSamplers(1, &linearClamp);
  glDeleteTextures(1, &white);
  glDeleteVertexArrays(2, layouts);
  glDeleteBuffers(1, &quadBuffer);
  glDeleteBuffers(2, meshBuffers);
  for (const Program* program : {&model, &bright, &blur, &composite})
    glDeleteProgram(program->name);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
