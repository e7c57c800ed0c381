// bench-raw-sprites: bench-sprite-scene's frame with SDL2 and plain GL alone,
// the baseline for the library's batched 2D draws. The shaders are the
// library's own 2D pair (its pass vertex shader and sprite pixel shader),
// translated to glsl120 and adapted as the library's driver does; the quads
// are placed with the core's PixelToClip, so both draw the same pixels. Each
// frame refills one vertex buffer and draws it in one call, as a program
// written for this job would. SHADEKIT_VSYNC, SHADEKIT_CAPTURE_DIR and
// SHADEKIT_CAPTURE_FRAMES act as for the library.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/frame_pacer.h"
#include "base/settings.h"
#include "builtin_shaders.h"
#include "image/screen_pixels.h"
#include "raw_gl.h"
#include "scene_report.h"
#include "shader/shader_bytecode.h"
#include "shadekit.h"
#include "sprite_scene.h"

namespace {

using namespace bench::sprite_scene;
constexpr int kWidth = 640, kHeight = 480;

struct Vertex {
  float x, y, z, w, u, v;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "bench-raw-sprites: %s\n", message.c_str());
  return 1;
}

std::optional<GLuint> Compile(std::span<const std::uint8_t> bytes, shadekit::ShaderKind kind,
                              std::string* error) {
  std::string source;
  return bench::CompileBytecode(bytes, kind, &source, error);
}

}  // namespace

int main() {
  const shadekit::LibrarySettings settings = shadekit::ReadLibrarySettings();
  bench::FrameRecorder recorder;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(std::string("SDL_Init: ") + SDL_GetError());
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("bench-raw-sprites", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) return Fail(std::string("window or GL context: ") + SDL_GetError());
  SDL_GL_SetSwapInterval(0);
  if (SDL_GL_ExtensionSupported("GL_ARB_clip_control")) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

  std::string error;
  const auto vertex = Compile(shadekit::BuiltinPassVertexShader(kShaderVersion2),
                              shadekit::ShaderKind::Vertex, &error);
  const auto pixel = vertex ? Compile(shadekit::BuiltinSpritePixelShader(), shadekit::ShaderKind::Pixel,
                                      &error)
                            : std::nullopt;
  if (!pixel) return Fail(error);
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vertex);
  glAttachShader(program, *pixel);
  glBindAttribLocation(program, 0, "vs_v0");
  glBindAttribLocation(program, 1, "vs_v1");
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return Fail("the shaders do not link");
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "ps_s0"), 0);
  glUniform2f(glGetUniformLocation(program, "shadekit_pixelOffset"), 1.0f / kWidth,
              -1.0f / kHeight);

  // The image bottom row first, as the library's driver stores it for its adapted GLSL.
  const std::vector<std::uint8_t> pixels = SpritePixels();
  std::vector<std::uint8_t> rows(pixels.size());
  const std::size_t rowBytes = static_cast<std::size_t>(kSpriteSize) * 4;
  for (int y = 0; y < kSpriteSize; ++y)
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(y)),
                rowBytes,
                rows.begin() + static_cast<std::ptrdiff_t>(
                                   rowBytes * static_cast<std::size_t>(kSpriteSize - 1 - y)));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSpriteSize, kSpriteSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rows.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<const void*>(offsetof(Vertex, u)));
  glViewport(0, 0, kWidth, kHeight);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

  std::vector<Vertex> vertices(static_cast<std::size_t>(kSpriteCount) * 6);
  std::optional<shadekit::FramePacer> pacer;
  if (settings.vsync) pacer.emplace(true, false);
  for (int frame = 1; !recorder.Finished(); ++frame) {
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) return Fail("the window was closed");
    }
    glClear(GL_COLOR_BUFFER_BIT);
    Vertex* out = vertices.data();
    for (int i = 0; i < kSpriteCount; ++i) {
      const auto [x, y] = SpritePosition(i, frame);
      const float left = static_cast<float>(x), top = static_cast<float>(y);
      const shadekit::ClipPoint a = shadekit::PixelToClip(left, top, kWidth, kHeight);
      const shadekit::ClipPoint b =
          shadekit::PixelToClip(left + kSpriteSize, top + kSpriteSize, kWidth, kHeight);
      const Vertex corners[4] = {{a.x, a.y, 0, 1, 0, 0}, {b.x, a.y, 0, 1, 1, 0},
                                 {a.x, b.y, 0, 1, 0, 1}, {b.x, b.y, 0, 1, 1, 1}};
      for (int corner : {0, 1, 2, 2, 1, 3}) *out++ = corners[corner];
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    const auto& frames = settings.captureFrames;
    if (!settings.captureDirectory.empty() &&
        std::binary_search(frames.begin(), frames.end(), frame))
      bench::CaptureFrame(settings.captureDirectory, frame, kWidth, kHeight, false);
    SDL_GL_SwapWindow(window);
    if (pacer) pacer->FramePresented();
    recorder.FramePresented();
  }
  recorder.WriteReport(stdout);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
