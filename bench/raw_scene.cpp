// The demo's scene with nothing of the library between: SDL2 for the window,
// plain OpenGL for the drawing. It is the baseline bench.sh measures the demo
// against, so it does the least a hand-written program would: state, buffers
// and attribute pointers are set once, and each draw uploads its two uniform
// arrays and draws.
//
// What must match the demo comes from the same sources the library uses: the
// GLSL is MojoShader's glsl120 translation of the demo's .vso/.pso
// (shadekit::TranslateShader), the mesh is shadekit::LoadModelFile's, and
// the uniform values are shadekit::FillShaderConstants' for the same camera,
// lights and materials. Pacing: SHADEKIT_VSYNC=0 presents as fast as
// possible; otherwise the library's own 60 Hz timer (shadekit::FramePacer)
// paces, as it does for the demo on a display whose swaps do not wait.
// SHADEKIT_CAPTURE_DIR and SHADEKIT_CAPTURE_FRAMES write frames as the
// library does, so the two pictures can be compared.
//
// With BENCH_HAND_WRITTEN_GLSL=1 it draws with GLSL written by hand for the
// same light model (docs/shader-constants.md, the demo's assets/*.hlsl) instead
// of the translation: named uniforms and varyings, no guards Direct3D 9's
// rules need. That is the baseline for what the translated shaders cost.
//
// With BENCH_PRESENT_THROUGH_FRAMEBUFFER=1 it presents the way the library's
// SDL2 + GL driver does instead: the scene goes into a framebuffer object of
// the screen's size, and each present clears the window and blits it there.
// That variant tells how much of the demo's extra cost is presentation.
//
// With BENCH_TEXTURED_MODEL=PATH it draws bench-textured-scene's scene: that
// model in the demo's grid, through the glsl120 translation of the library's
// built-in shaders, each part with its material's texture at unit 0 (white
// where it has none) made as the library makes it: decoded by the core's
// image reader, the alpha plane applied, the core's mipmap chain uploaded
// level by level, wrapped and filtered linearly between texels and levels.
// Parts blend as the library's do, opaque ones first.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/frame_pacer.h"
#include "base/settings.h"
#include "builtin_shaders.h"
#include "demo_scene.h"
#include "image/png_file.h"
#include "image/texture_image.h"
#include "raw_gl.h"
#include "model/draw_calls.h"
#include "model/model.h"
#include "model/model_images.h"
#include "scene/camera.h"
#include "scene/lighting.h"
#include "scene_report.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_constants.h"

namespace {

using namespace bench::demo_scene;
using bench::CompileBytecode;
using bench::CompileGlsl;
using bench::StageUniforms;

constexpr const char* kVertexShaderFile = "NormalMesh_DirPointLightVS.vso";
constexpr const char* kPixelShaderFile = "NormalMesh_DirPointLightPS.pso";
constexpr const char* kModelFile = "NormalBox.mqo";
constexpr const char* kPresentThroughFramebufferVariable = "BENCH_PRESENT_THROUGH_FRAMEBUFFER";
constexpr const char* kHandWrittenGlslVariable = "BENCH_HAND_WRITTEN_GLSL";
constexpr const char* kTexturedModelVariable = "BENCH_TEXTURED_MODEL";

// The demo's light model as a person would write it for OpenGL: the vertex
// stage transforms, the fragment stage lights one directional and one point
// light per pixel (Direct3D 9's model: ambient, diffuse N.L, specular
// N.H^power, the point light attenuated within its range).
constexpr const char* kHandWrittenVertexShader = R"(#version 120
uniform mat4 worldViewProjection;
uniform mat4 world;
attribute vec3 position;
attribute vec3 normal;
varying vec3 worldPosition;
varying vec3 worldNormal;

void main() {
  vec4 modelPosition = vec4(position, 1.0);
  gl_Position = worldViewProjection * modelPosition;
  worldPosition = (world * modelPosition).xyz;
  worldNormal = mat3(world) * normal;
}
)";

constexpr const char* kHandWrittenFragmentShader = R"(#version 120
struct DirectionalLight {
  vec3 direction;
  vec3 diffuse;
  vec3 specular;
  vec3 ambient;
};
struct PointLight {
  vec3 position;
  vec3 diffuse;
  vec3 specular;
  vec3 ambient;
  float range;
  vec3 attenuation;
};
uniform vec3 cameraPosition;
uniform vec4 materialDiffuse;
uniform vec3 materialAmbient;
uniform vec3 materialSpecular;
uniform vec3 materialEmissive;
uniform float materialPower;
uniform vec3 globalAmbient;
uniform DirectionalLight directionalLight;
uniform PointLight pointLight;
varying vec3 worldPosition;
varying vec3 worldNormal;

vec3 Light(vec3 normal, vec3 toEye, vec3 toLight, vec3 diffuse, vec3 specular, vec3 ambient) {
  vec3 halfway = normalize(toEye + toLight);
  float diffuseFactor = max(dot(normal, toLight), 0.0);
  float specularFactor = pow(max(dot(normal, halfway), 0.0), materialPower);
  return materialAmbient * ambient + materialDiffuse.rgb * diffuse * diffuseFactor +
         materialSpecular * specular * specularFactor;
}

void main() {
  vec3 normal = normalize(worldNormal);
  vec3 toEye = normalize(cameraPosition - worldPosition);
  vec3 colour = materialEmissive + globalAmbient * materialAmbient;
  colour += Light(normal, toEye, -directionalLight.direction, directionalLight.diffuse,
                  directionalLight.specular, directionalLight.ambient);
  vec3 toPointLight = pointLight.position - worldPosition;
  float distance = length(toPointLight);
  float attenuation = distance <= pointLight.range
      ? 1.0 / dot(pointLight.attenuation, vec3(1.0, distance, distance * distance))
      : 0.0;
  colour += attenuation * Light(normal, toEye, toPointLight / distance, pointLight.diffuse,
                                pointLight.specular, pointLight.ambient);
  gl_FragColor = vec4(clamp(colour, 0.0, 1.0), clamp(materialDiffuse.a, 0.0, 1.0));
}
)";

// Where each hand-written uniform's value is among the constant registers
// the library fills (docs/shader-constants.md); the light slots are the
// demo's: the directional light first, the point light second.
struct HandWrittenUniform {
  const char* name;
  shadekit::ShaderKind stage;
  int firstRegister;
  int components;  // 16: a matrix of four transposed rows
};
constexpr HandWrittenUniform kHandWrittenUniforms[] = {
    {"worldViewProjection", shadekit::ShaderKind::Vertex, 0, 16},
    {"world", shadekit::ShaderKind::Vertex, 4, 16},
    {"cameraPosition", shadekit::ShaderKind::Pixel, 0, 3},
    {"materialDiffuse", shadekit::ShaderKind::Pixel, 1, 4},
    {"materialAmbient", shadekit::ShaderKind::Pixel, 2, 3},
    {"materialSpecular", shadekit::ShaderKind::Pixel, 3, 3},
    {"materialEmissive", shadekit::ShaderKind::Pixel, 4, 3},
    {"materialPower", shadekit::ShaderKind::Pixel, 5, 1},
    {"globalAmbient", shadekit::ShaderKind::Pixel, 6, 3},
    {"directionalLight.direction", shadekit::ShaderKind::Pixel, 10, 3},
    {"directionalLight.diffuse", shadekit::ShaderKind::Pixel, 11, 3},
    {"directionalLight.specular", shadekit::ShaderKind::Pixel, 12, 3},
    {"directionalLight.ambient", shadekit::ShaderKind::Pixel, 13, 3},
    {"pointLight.position", shadekit::ShaderKind::Pixel, 17, 3},
    {"pointLight.diffuse", shadekit::ShaderKind::Pixel, 19, 3},
    {"pointLight.specular", shadekit::ShaderKind::Pixel, 20, 3},
    {"pointLight.ambient", shadekit::ShaderKind::Pixel, 21, 3},
    {"pointLight.range", shadekit::ShaderKind::Pixel, 22, 1},
    {"pointLight.attenuation", shadekit::ShaderKind::Pixel, 23, 3},
};

// MojoShader names a vertex input vN "vs_vN"; the demo's vertex shader
// declares v0 as the position and v1 as the normal.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
// The built-in vertex shader's v2 and v3.
constexpr GLuint kTexCoordAttribute = 2;
constexpr GLuint kColorAttribute = 3;

int Fail(const std::string& message) {
  std::fprintf(stderr, "bench-raw-scene: %s\n", message.c_str());
  return 1;
}

// Whether the variable is set to 1.
bool EnvironmentSays(const char* variable) {
  const char* value = std::getenv(variable);
  return value && std::string_view(value) == "1";
}

// The hand-written program's uniforms, uploaded from the registers each draw.
struct HandWrittenUniforms {
  std::vector<std::pair<const HandWrittenUniform*, GLint>> locations;

  void Upload(const shadekit::ShaderConstants& constants) {
    for (const auto& [uniform, location] : locations) {
      const auto index = static_cast<std::size_t>(uniform->firstRegister);
      const float* value = uniform->stage == shadekit::ShaderKind::Vertex
                               ? constants.vertex[index].data()
                               : constants.pixel[index].data();
      switch (uniform->components) {
        case 16: glUniformMatrix4fv(location, 1, GL_TRUE, value); break;
        case 4: glUniform4fv(location, 1, value); break;
        case 3: glUniform3fv(location, 1, value); break;
        default: glUniform1fv(location, 1, value); break;
      }
    }
  }
};

std::optional<GLuint> CompileStage(const char* path, shadekit::ShaderKind kind, std::string* source,
                                   std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!shadekit::LoadShaderFile(path, kind, kShaderVersion3, &bytes, nullptr, error))
    return std::nullopt;
  const auto shader = CompileBytecode(bytes, kind, source, error);
  if (!shader) *error = std::string(path) + ": " + *error;
  return shader;
}

// A texture of the given levels with the sampling the library's driver sets.
GLuint UploadTexture(const shadekit::TextureLevels& texture) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Bottom row first, as the library's driver stores them for its adapted GLSL.
  std::vector<std::uint8_t> rows;
  for (std::size_t level = 0; level < texture.levels.size(); ++level) {
    const shadekit::TexelImage& image = texture.levels[level];
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    rows.resize(image.pixels.size());
    for (int y = 0; y < image.height; ++y) {
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(y)),
                  rowBytes,
                  rows.begin() + static_cast<std::ptrdiff_t>(
                                     rowBytes * static_cast<std::size_t>(image.height - 1 - y)));
    }
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, image.width, image.height, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                  static_cast<GLint>(texture.levels.size()) - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return name;
}

// The first compile in a process also starts the GL driver's compiler, which
// costs more than either shader. The library pays that in InitializeLibrary,
// compiling its built-in shaders; this pays it on a trivial shader, so the
// timed compiles that follow are of the demo's shaders alone in both.
void WarmUpShaderCompiler() {
  std::string error;
  const auto shader = CompileGlsl(
      GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = vec4(0.0); }\n", &error);
  if (shader) glDeleteShader(*shader);
}

class RawScene {
 public:
  ~RawScene() { Close(); }
  int Run();

 private:
  bool Open(std::string* error);
  bool LoadShaders(std::string* error);
  bool LoadHandWrittenShaders(std::string* error);
  bool LinkProgram(GLuint vertex, GLuint pixel, const char* positionName, const char* normalName,
                   std::string* error);
  bool LoadMesh(std::string* error);
  void LoadTextures(const shadekit::Model& model, const std::string& path);
  bool CreateSceneFramebuffer(std::string* error);
  void SetUpScene();
  void DrawFrame();
  void Present();
  void Close();

  bench::FrameRecorder recorder_;
  shadekit::LibrarySettings settings_ = shadekit::ReadLibrarySettings();
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint program_ = 0;
  StageUniforms vertexUniforms_;
  StageUniforms pixelUniforms_;
  std::optional<HandWrittenUniforms> handWrittenUniforms_;
  bool translatedShaders_ = false;  // the library's GLSL, adapted as its driver does
  GLuint vertexBuffer_ = 0;
  GLuint indexBuffer_ = 0;
  GLuint sceneFramebuffer_ = 0;  // 0: the scene is drawn straight into the window
  GLuint sceneColor_ = 0;
  GLuint sceneDepth_ = 0;
  std::vector<shadekit::MeshPart> parts_;
  std::vector<shadekit::SurfaceMaterial> partMaterials_;
  // With a textured model: each part's texture and blending, and the order
  // the parts are drawn in (the blended ones last).
  std::string texturedModel_;
  std::vector<GLuint> textures_;
  std::vector<GLuint> partTextures_;
  std::vector<bool> partBlended_;
  std::vector<std::size_t> drawOrder_;
  bool vertexColors_ = false;
  shadekit::Camera camera_;
  shadekit::Light directionalLight_;
  shadekit::Light pointLight_;
  shadekit::ShaderConstants constants_;
  float orbitAngle_ = 0.0f;
};

bool RawScene::Open(std::string* error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *error = std::string("SDL_Init: ") + SDL_GetError();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window_ = SDL_CreateWindow("bench-raw-scene", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kDefaultScreenWidth, kDefaultScreenHeight,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!window_ || !(context_ = SDL_GL_CreateContext(window_))) {
    *error = std::string("window or GL context: ") + SDL_GetError();
    return false;
  }
  SDL_GL_SetSwapInterval(0);
  // The translated shaders produce Direct3D clip space, depth 0 to 1.
  if (SDL_GL_ExtensionSupported("GL_ARB_clip_control"))
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  return true;
}

bool RawScene::LoadShaders(std::string* error) {
  WarmUpShaderCompiler();
  std::string vertexSource, pixelSource;
  std::optional<GLuint> vertex, pixel;
  if (!texturedModel_.empty()) {
    vertex = CompileBytecode(shadekit::BuiltinModelVertexShader(), shadekit::ShaderKind::Vertex,
                             &vertexSource, error);
    if (!vertex) return false;
    pixel = CompileBytecode(shadekit::BuiltinModelPixelShader(), shadekit::ShaderKind::Pixel,
                            &pixelSource, error);
    if (!pixel) return false;
  } else {
    double start = bench::MonotonicSeconds();
    vertex = CompileStage(kVertexShaderFile, shadekit::ShaderKind::Vertex, &vertexSource, error);
    if (!vertex) return false;
    recorder_.AddFigure("vertex_shader_load_seconds", bench::MonotonicSeconds() - start);
    start = bench::MonotonicSeconds();
    pixel = CompileStage(kPixelShaderFile, shadekit::ShaderKind::Pixel, &pixelSource, error);
    if (!pixel) return false;
    recorder_.AddFigure("pixel_shader_load_seconds", bench::MonotonicSeconds() - start);
  }

  if (!LinkProgram(*vertex, *pixel, "vs_v0", "vs_v1", error)) return false;
  for (auto [stage, source, uniforms] : {std::tuple{"vs", &vertexSource, &vertexUniforms_},
                                         std::tuple{"ps", &pixelSource, &pixelUniforms_}}) {
    uniforms->Find(program_, *source, stage);
  }
  // MojoShader names sampler sN "ps_sN"; the library's driver puts sN on unit N.
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "ps_s0"), 0);
  // Half a pixel right and up: Direct3D 9's pixel centres, as the driver sets it.
  glUniform2f(glGetUniformLocation(program_, "shadekit_pixelOffset"),
              1.0f / static_cast<float>(kDefaultScreenWidth),
              -1.0f / static_cast<float>(kDefaultScreenHeight));
  translatedShaders_ = true;
  return true;
}

bool RawScene::LinkProgram(GLuint vertex, GLuint pixel, const char* positionName,
                           const char* normalName, std::string* error) {
  program_ = glCreateProgram();
  glAttachShader(program_, vertex);
  glAttachShader(program_, pixel);
  glBindAttribLocation(program_, kPositionAttribute, positionName);
  glBindAttribLocation(program_, kNormalAttribute, normalName);
  glBindAttribLocation(program_, kTexCoordAttribute, "vs_v2");
  glBindAttribLocation(program_, kColorAttribute, "vs_v3");
  glLinkProgram(program_);
  glDeleteShader(vertex);
  glDeleteShader(pixel);
  GLint linked = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    *error = "the shaders do not link";
    return false;
  }
  return true;
}

bool RawScene::LoadHandWrittenShaders(std::string* error) {
  const auto vertex = CompileGlsl(GL_VERTEX_SHADER, kHandWrittenVertexShader, error);
  if (!vertex) return false;
  const auto pixel = CompileGlsl(GL_FRAGMENT_SHADER, kHandWrittenFragmentShader, error);
  if (!pixel) {
    glDeleteShader(*vertex);
    return false;
  }
  if (!LinkProgram(*vertex, *pixel, "position", "normal", error)) return false;
  handWrittenUniforms_.emplace();
  for (const HandWrittenUniform& uniform : kHandWrittenUniforms) {
    const GLint location = glGetUniformLocation(program_, uniform.name);
    if (location < 0) {
      *error = std::string("the hand-written shaders have no uniform ") + uniform.name;
      return false;
    }
    handWrittenUniforms_->locations.emplace_back(&uniform, location);
  }
  return true;
}

bool RawScene::LoadMesh(std::string* error) {
  shadekit::Model model;
  const std::string path = texturedModel_.empty() ? kModelFile : texturedModel_;
  if (!shadekit::LoadModelFile(path, &model, error)) return false;
  glGenBuffers(1, &vertexBuffer_);
  glGenBuffers(1, &indexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(model.vertices.size() * sizeof(shadekit::MeshVertex)),
               model.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(model.indices.size() * sizeof(std::uint32_t)),
               model.indices.data(), GL_STATIC_DRAW);
  constexpr auto stride = static_cast<GLsizei>(sizeof(shadekit::MeshVertex));
  glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(shadekit::MeshVertex, position)));
  glVertexAttribPointer(kNormalAttribute, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(shadekit::MeshVertex, normal)));
  glEnableVertexAttribArray(kPositionAttribute);
  glEnableVertexAttribArray(kNormalAttribute);
  if (!texturedModel_.empty()) {
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(shadekit::MeshVertex, uv)));
    glVertexAttribPointer(kColorAttribute, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(shadekit::MeshVertex, color)));
    glEnableVertexAttribArray(kTexCoordAttribute);
    glEnableVertexAttribArray(kColorAttribute);
  }
  parts_ = model.parts;
  vertexColors_ = model.vertexColors;
  for (const shadekit::MeshPart& part : model.parts) {
    const bool known =
        part.material >= 0 && part.material < static_cast<int>(model.materials.size());
    partMaterials_.push_back(
        shadekit::SurfaceMaterialFrom(known ? &model.materials[part.material] : nullptr));
  }
  if (!texturedModel_.empty()) LoadTextures(model, path);
  for (bool blended : {false, true}) {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (texturedModel_.empty() || partBlended_[i] == blended) drawOrder_.push_back(i);
    }
    if (texturedModel_.empty()) break;
  }
  return true;
}

void RawScene::LoadTextures(const shadekit::Model& model, const std::string& path) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  maxSize = std::max(maxSize, 64);
  shadekit::ImageFileReader reader;
  std::map<std::string, std::pair<GLuint, bool>>
      made;  // by colour and plane file: name, translucent
  auto textureOf = [&](const shadekit::TexelImage& image, const std::string& key) {
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    bool scaledDown = false;
    const shadekit::TextureLevels levels =
        shadekit::BuildTextureLevels(image, maxSize, &scaledDown);
    textures_.push_back(UploadTexture(levels));
    return made[key] = {textures_.back(), levels.translucent};
  };
  const shadekit::TexelImage white{1, 1, {255, 255, 255, 255}};
  std::vector<std::pair<GLuint, bool>> materialTextures;
  for (std::vector<shadekit::MaterialImage>& images : shadekit::FindMaterialImages(model, path)) {
    std::shared_ptr<const shadekit::DecodedImage> color, plane;
    std::string key = "\n";
    for (shadekit::MaterialImage& image : images) {
      if (image.file.empty() || image.role == shadekit::ImageRole::Bump) continue;
      (image.role == shadekit::ImageRole::Texture ? color : plane) = reader.Read(&image);
      key += shadekit::PathText(image.file) + "\n";
    }
    if (!color && !plane) {
      materialTextures.push_back(textureOf(white, ""));
      continue;
    }
    shadekit::TexelImage image = color ? color->image : shadekit::TexelImage{};
    if (plane) {
      if (!color) {
        image = {plane->image.width, plane->image.height, {}};
        image.pixels.assign(plane->image.pixels.size(), 255);
      }
      image = shadekit::ApplyAlphaPlane(image, *plane);
    }
    materialTextures.push_back(textureOf(image, key));
  }
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const int material = parts_[i].material;
    const auto [texture, translucent] =
        material >= 0 && material < static_cast<int>(materialTextures.size())
            ? materialTextures[static_cast<std::size_t>(material)]
            : textureOf(white, "");
    partTextures_.push_back(texture);
    partBlended_.push_back(partMaterials_[i].diffuse.a < 1.0f || translucent);
  }
}

bool RawScene::CreateSceneFramebuffer(std::string* error) {
  glGenFramebuffers(1, &sceneFramebuffer_);
  glGenRenderbuffers(1, &sceneColor_);
  glGenRenderbuffers(1, &sceneDepth_);
  glBindRenderbuffer(GL_RENDERBUFFER, sceneColor_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kDefaultScreenWidth, kDefaultScreenHeight);
  glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kDefaultScreenWidth,
                        kDefaultScreenHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, sceneColor_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *error = "the scene framebuffer is incomplete";
    return false;
  }
  return true;
}

void RawScene::SetUpScene() {
  camera_ = shadekit::DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  shadekit::LookAtMatrix(kCameraPosition, kCameraTarget, {0.0f, 1.0f, 0.0f}, &camera_.view);
  camera_.eye = kCameraPosition;
  camera_.target = kCameraTarget;
  shadekit::MakeDirectionalLight(kDirectionalLightDirection, &directionalLight_);
  directionalLight_.ambient = kDirectionalLightAmbient;
  directionalLight_.diffuse = kDirectionalLightDiffuse;
  shadekit::MakePointLight(kPointLightStartPosition, kPointLightRange, kPointLightAttenuation0,
                           kPointLightAttenuation1, kPointLightAttenuation2, &pointLight_);
  pointLight_.ambient = kPointLightAmbient;
  pointLight_.diffuse = kPointLightDiffuse;

  glUseProgram(program_);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  // Direct3D 9's pixel centres, as the library's driver rasterises: the
  // translated shaders move their positions themselves, the hand-written
  // ones take a viewport shifted by the half pixel.
  if (translatedShaders_) {
    glViewport(0, 0, kDefaultScreenWidth, kDefaultScreenHeight);
  } else {
    glViewportIndexedf(0, 0.5f, -0.5f, static_cast<float>(kDefaultScreenWidth),
                       static_cast<float>(kDefaultScreenHeight));
  }
}

void RawScene::Present() {
  if (sceneFramebuffer_) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlitFramebuffer(0, 0, kDefaultScreenWidth, kDefaultScreenHeight, 0, 0, kDefaultScreenWidth,
                      kDefaultScreenHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  SDL_GL_SwapWindow(window_);
  if (sceneFramebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer_);
}

void RawScene::DrawFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  orbitAngle_ += kOrbitStep;
  pointLight_.position = {
      kOrbitRadius * static_cast<float>(std::sin(static_cast<double>(orbitAngle_))), kOrbitHeight,
      kOrbitRadius * static_cast<float>(std::cos(static_cast<double>(orbitAngle_)))};
  const shadekit::Light* lights[] = {&directionalLight_, &pointLight_};
  shadekit::DrawInputs inputs{shadekit::IdentityMatrix(), &camera_, {}, {0, 0, 0, 0}, lights};
  inputs.vertexColors = vertexColors_;
  for (int row = 0; row < kGridSteps; ++row) {
    for (int column = 0; column < kGridSteps; ++column) {
      inputs.world =
          shadekit::TranslationMatrix({kGridStart + kGridStep * static_cast<float>(column), 0.0f,
                                       kGridStart + kGridStep * static_cast<float>(row)});
      for (std::size_t i : drawOrder_) {
        if (shadekit::TriangleCount(parts_[i]) == 0) continue;
        inputs.material = partMaterials_[i];
        if (!partTextures_.empty()) {
          glDepthMask(partBlended_[i] ? GL_FALSE : GL_TRUE);
          if (partBlended_[i]) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
          } else {
            glDisable(GL_BLEND);
          }
          glBindTexture(GL_TEXTURE_2D, partTextures_[i]);
        }
        shadekit::FillShaderConstants(inputs, &constants_);
        if (handWrittenUniforms_) {
          handWrittenUniforms_->Upload(constants_);
        } else {
          vertexUniforms_.Upload(constants_.vertex);
          pixelUniforms_.Upload(constants_.pixel);
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(shadekit::TriangleCount(parts_[i]) * 3),
                       GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(parts_[i].firstIndex * sizeof(std::uint32_t)));
      }
    }
  }
}

int RawScene::Run() {
  std::string error;
  if (const char* textured = std::getenv(kTexturedModelVariable)) texturedModel_ = textured;
  if (!Open(&error) ||
      !(EnvironmentSays(kHandWrittenGlslVariable) ? LoadHandWrittenShaders(&error)
                                                  : LoadShaders(&error)) ||
      !LoadMesh(&error)) {
    return Fail(error);
  }
  if (EnvironmentSays(kPresentThroughFramebufferVariable) && !CreateSceneFramebuffer(&error)) {
    return Fail(error);
  }
  SetUpScene();
  std::optional<shadekit::FramePacer> pacer;
  if (settings_.vsync)
    pacer.emplace(true, false);  // timer pacing, as on a display that does not wait
  const auto& captureFrames = settings_.captureFrames;
  for (int frame = 1; !recorder_.Finished(); ++frame) {
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) return Fail("the window was closed");
    }
    DrawFrame();
    if (!settings_.captureDirectory.empty() &&
        std::binary_search(captureFrames.begin(), captureFrames.end(), frame)) {
      bench::CaptureFrame(settings_.captureDirectory, frame, kDefaultScreenWidth, kDefaultScreenHeight,
                          sceneFramebuffer_ != 0);
    }
    Present();
    if (pacer) pacer->FramePresented();
    recorder_.FramePresented();
  }
  recorder_.WriteReport(stdout);
  return 0;
}

void RawScene::Close() {
  if (context_) {
    glDeleteFramebuffers(1, &sceneFramebuffer_);
    glDeleteRenderbuffers(1, &sceneColor_);
    glDeleteRenderbuffers(1, &sceneDepth_);
    glDeleteBuffers(1, &vertexBuffer_);
    glDeleteBuffers(1, &indexBuffer_);
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    glDeleteProgram(program_);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
  }
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
}

}  // namespace

int main() {
  RawScene scene;
  return scene.Run();
}
