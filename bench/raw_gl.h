// What the raw SDL2 + GL programs share: compiling the library's bytecode as
// its driver does, handing the translated shaders their constant registers,
// and writing a frame as the library captures it.
#pragma once

#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "image/png_file.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_constants.h"
#include "shader/shader_preshader.h"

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

// As CompileBytecode, after taking the work on constants alone out of the
// bytecode into *preshader, as the library's driver does before it
// translates; *preshader stays empty where nothing is lifted.
inline std::optional<GLuint> CompileLiftedBytecode(std::span<const std::uint8_t> bytes,
                                                   shadekit::ShaderKind kind,
                                                   shadekit::Preshader* preshader,
                                                   std::string* source, std::string* error) {
  std::vector<std::uint8_t> lifted;
  const int constants = kind == shadekit::ShaderKind::Vertex ? shadekit::kVertexConstantCount
                                                             : shadekit::kPixelConstantCount;
  if (shadekit::LiftConstantWork(bytes, constants, &lifted, preshader)) bytes = lifted;
  return CompileBytecode(bytes, kind, source, error);
}

// MojoShader packs the constant registers a shader reads into one array and
// names each "#define vs_cN vs_uniforms_vec4[K]"; this is register N for
// each array element K, read from the translated source.
inline std::vector<int> PackedRegisters(const std::string& source, const char* stage) {
  const std::regex definition(std::string("#define ") + stage + "_c([0-9]+) " + stage +
                              "_uniforms_vec4\\[([0-9]+)\\]");
  std::vector<int> registers;
  for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end; ++it) {
    const auto element = static_cast<std::size_t>(std::stoi((*it)[2]));
    if (registers.size() <= element) registers.resize(element + 1, 0);
    registers[element] = std::stoi((*it)[1]);
  }
  return registers;
}

// The registers one stage of a translated program reads, uploaded as its
// packed uniform array.
struct StageUniforms {
  std::vector<int> registers;  // register of each packed element
  GLint location = -1;
  std::vector<std::array<float, 4>> packed;

  // Finds the stage's array ("vs" or "ps") in the linked program made from the source.
  void Find(GLuint program, const std::string& source, const char* stage) {
    registers = PackedRegisters(source, stage);
    packed.resize(registers.size());
    location = glGetUniformLocation(program, (std::string(stage) + "_uniforms_vec4").c_str());
  }

  void Upload(std::span<const std::array<float, 4>> constants) {
    if (registers.empty()) return;
    for (std::size_t i = 0; i < registers.size(); ++i) packed[i] = constants[registers[i]];
    glUniform4fv(location, static_cast<GLsizei>(packed.size()), packed[0].data());
  }
};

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
