// What the raw SDL2 + GL programs share: compiling the library's bytecode as
// its driver does, and writing a frame as the library captures it.
#pragma once

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/png_file.h"
#include "shader/shader_bytecode.h"

namespace bench {

inline std::optional<GLuint> CompileGlsl(GLenum type, const std::string& source, std::string* error) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    *error = log;
    glDeleteShader(shader);
    return std::nullopt;
  }
  return shader;
}

// Translates the bytecode to glsl120 and adapts it as the library's driver
// does (textures bottom row first, the half pixel in the vertex stage), and
// compiles it.
inline std::optional<GLuint> CompileBytecode(std::span<const std::uint8_t> bytes,
                                      shadekit::ShaderKind kind, std::string* source,
                                      std::string* error) {
  if (!shadekit::TranslateShader(bytes, "glsl120", source, error)) return std::nullopt;
  *source = shadekit::AdaptGlslToBottomUpTextures(*source);
  return CompileGlsl(kind == shadekit::ShaderKind::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
                     *source, error);
}

// Captures what the frame was drawn into: the window's back buffer, or the
// framebuffer object while one is bound.
inline void CaptureFrame(const std::string& directory, int frame, int width, int height,
                         bool intoFramebuffer) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  glReadBuffer(intoFramebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows run bottom to top, PNG rows top to bottom.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * top),
                     pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * (top + 1)),
                     pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * bottom));
  }
  std::string error;
  const std::string path = directory + "/frame-" + std::to_string(frame) + ".png";
  if (!shadekit::WritePng(path, width, height, pixels, &error))
    std::fprintf(stderr, "%s\n", error.c_str());
}

}  // namespace bench
