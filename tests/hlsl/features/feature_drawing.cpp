#include "feature_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "feature_cases.h"
#include "shadekit.h"

namespace feature_drawing {
namespace {

using feature_cases::Case;
using feature_cases::Vec;

// The feature screens: every pixel computes the same value.
constexpr int kFeatureWidth = 8, kFeatureHeight = 6;
// The model pictures, seen by the default camera pixel for pixel at depth 0.
constexpr int kModelWidth = 320, kModelHeight = 240;

std::string Text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

void Expect(bool condition, const std::string& what, Failures* failures) {
  if (!condition) failures->push_back(what);
}

// The constant table's registers, as the compiling side wrote them.
std::map<std::string, int> ReadRegisters(const std::string& path) {
  std::map<std::string, int> registers;
  std::ifstream file(path);
  std::string name;
  int index = 0;
  while (file >> name >> index) registers[name] = index;
  return registers;
}

struct Shader {
  Handle handle = -1;
  std::map<std::string, int> registers;
};

Shader Load(const std::string& shaders, const std::string& name, const std::string& profile) {
  const std::string path = shaders + "/" + ShaderFile(name, profile);
  Shader shader;
  shader.handle = profile[0] == 'v' ? LoadVertexShader(path.c_str()) : LoadPixelShader(path.c_str());
  shader.registers = ReadRegisters(path + ".registers");
  return shader;
}

// Sets each uniform the shader kept (the compiler drops those it never reads).
bool SetUniforms(const Shader& shader, bool vertex,
                 const std::map<std::string, std::vector<Vec>>& uniforms) {
  for (const auto& [name, values] : uniforms) {
    const auto found = shader.registers.find(name);
    if (found == shader.registers.end()) continue;
    const int count = static_cast<int>(values.size());
    const float* data = values[0].data();
    if ((vertex ? SetVertexShaderConstants(found->second, data, count)
                : SetPixelShaderConstants(found->second, data, count)) != 0)
      return false;
  }
  return true;
}

std::vector<float> Read(Handle screen, int width, int height, Failures* failures) {
  std::vector<float> rgba(static_cast<std::size_t>(width * height * 4), -12345.0f);
  Expect(ReadScreenPixels(screen, 0, 0, width, height, rgba.data()) == 0, "ReadScreenPixels failed",
         failures);
  return rgba;
}

void WritePicture(const std::string& path, int width, int height, const std::vector<float>& rgba) {
  std::ofstream file(path, std::ios::binary);
  const std::int32_t size[2] = {width, height};
  file.write(reinterpret_cast<const char*>(size), sizeof size);
  file.write(reinterpret_cast<const char*>(rgba.data()),
             static_cast<std::streamsize>(rgba.size() * sizeof(float)));
}

// A rectangle at z = 0 seen from both sides, reaching past every edge of a
// width x height screen (the row at an edge of the default view is the fill
// rule's to give either way).
Handle LoadCover(const std::string& path, int width, int height) {
  std::ofstream(path) << "Metasequoia Document\nFormat Text Ver 1.0\n\nObject \"cover\" {\n"
                      << "\tvertex 4 {\n\t\t" << -width << ' ' << -height << " 0\n\t\t" << 2 * width
                      << ' ' << -height << " 0\n\t\t" << 2 * width << ' ' << 2 * height << " 0\n\t\t"
                      << -width << ' ' << 2 * height << " 0\n\t}\n\tface 4 {\n"
                      << "\t\t3 V(0 1 2)\n\t\t3 V(0 2 1)\n\t\t3 V(0 2 3)\n\t\t3 V(0 3 2)\n\t}\n}\nEof\n";
  return LoadModel(path.c_str());
}

// A sphere about the origin of latitude and longitude bands with texture
// coordinates, in one material.
Handle LoadSphere(const std::string& path, float radius) {
  constexpr int kBands = 16, kSegments = 24;
  constexpr float kPi = 3.14159265f;
  std::ostringstream text;
  text << "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n"
       << "\t\"skin\" col(1 0.8 0.6 1) dif(0.8) amb(0.5) emi(0.05) spc(0.7) power(16)\n}\n"
       << "Object \"sphere\" {\n\tshading 1\n\tfacet 89.5\n\tvertex " << (kBands + 1) * (kSegments + 1)
       << " {\n";
  for (int band = 0; band <= kBands; ++band) {
    const float theta = kPi * static_cast<float>(band) / kBands;
    for (int segment = 0; segment <= kSegments; ++segment) {
      const float phi = 2 * kPi * static_cast<float>(segment) / kSegments;
      text << "\t\t" << radius * std::sin(theta) * std::cos(phi) << ' '
           << radius * std::cos(theta) << ' ' << radius * std::sin(theta) * std::sin(phi)
           << "\n";
    }
  }
  text << "\t}\n\tface " << 2 * kBands * kSegments << " {\n";
  auto index = [&](int band, int segment) { return band * (kSegments + 1) + segment; };
  auto uv = [&](int band, int segment) {
    return Text(static_cast<float>(segment) / kSegments) + " " + Text(static_cast<float>(band) / kBands);
  };
  for (int band = 0; band < kBands; ++band) {
    for (int segment = 0; segment < kSegments; ++segment) {
      const int a = index(band, segment), b = index(band, segment + 1);
      const int c = index(band + 1, segment + 1), d = index(band + 1, segment);
      text << "\t\t3 V(" << a << ' ' << b << ' ' << c << ") M(0) UV(" << uv(band, segment) << ' '
           << uv(band, segment + 1) << ' ' << uv(band + 1, segment + 1) << ")\n";
      text << "\t\t3 V(" << a << ' ' << c << ' ' << d << ") M(0) UV(" << uv(band, segment) << ' '
           << uv(band + 1, segment + 1) << ' ' << uv(band + 1, segment) << ")\n";
    }
  }
  text << "\t}\n}\nEof\n";
  std::ofstream(path) << text.str();
  return LoadModel(path.c_str());
}

// Every pixel against the case's value, within its tolerance; the pixel
// furthest from it is reported for each channel that differs.
void ExpectEverywhere(const std::string& what, const std::vector<float>& rgba, const Case& c,
                      Failures* failures) {
  for (std::size_t channel = 0; channel < 4; ++channel) {
    std::size_t worst = channel;
    for (std::size_t i = channel; i < rgba.size(); i += 4)
      if (std::fabs(rgba[i] - c.expected[channel]) > std::fabs(rgba[worst] - c.expected[channel])) worst = i;
    const float off = std::fabs(rgba[worst] - c.expected[channel]);
    if (off <= c.tolerance) continue;
    failures->push_back(what + ": pixel " + std::to_string(worst / 4) + " channel " +
                        std::to_string(channel) + " is " + Text(rgba[worst]) + ", not " +
                        Text(c.expected[channel]) + " (" + Text(off) + " off, tolerance " +
                        Text(c.tolerance) + ")");
  }
}

bool Supported(const std::string& profile) {
  return profile.find("_3_") == std::string::npos || GetShaderVersion() >= kShaderVersion3;
}

// One case in one profile. A pixel case is a screen pass with a and b as
// uniforms and the table's image at s0; a vertex case a model covering the
// screen, its vertex shader computing the value at every vertex and passing
// it on in TEXCOORD0 to a pixel shader that shows it.
void DrawCaseIn(const Case& c, const std::string& profile, const std::string& shaders,
                const std::string& pictures, Failures* failures) {
  const std::string what = std::string(c.name) + " " + profile;
  const bool vertex = profile[0] == 'v';
  const Shader shader = Load(shaders, c.name, profile);
  const Shader show = vertex ? Load(shaders, kShowName, profile == "vs_3_0" ? "ps_3_0" : "ps_2_0") : Shader{};
  const std::vector<float> texels = feature_cases::ImageTexels();
  const Handle image = CreateImage(feature_cases::kImageSize, feature_cases::kImageSize,
                                   kScreenFormatRgba32F, texels.data());
  const Handle screen = MakeScreen(kFeatureWidth, kFeatureHeight, kScreenFormatRgba32F);
  const Handle model = vertex ? LoadCover(pictures + "/cover.mqo", kFeatureWidth, kFeatureHeight) : -1;
  std::map<std::string, std::vector<Vec>> uniforms = c.uniforms;
  uniforms["a"] = {feature_cases::kA};
  uniforms["b"] = {feature_cases::kB};
  const bool drawn =
      shader.handle >= 0 && image >= 0 && screen >= 0 && SetUniforms(shader, vertex, uniforms) &&
      SelectDrawTarget(screen) == 0 &&
      (vertex ? show.handle >= 0 && model >= 0 && UseUserShadersForModels(true) == 0 &&
                    SelectVertexShader(shader.handle) == 0 && SelectPixelShader(show.handle) == 0 &&
                    DrawModel(model) == 0
              : SetShaderTexture(0, image) == 0 &&
                    SetSamplerState(0, kFilterPoint, kAddressWrap) == 0 &&
                    DrawScreenQuad(shader.handle) == 0);
  if (!drawn) {
    failures->push_back(what + ": not drawn");
  } else {
    const std::vector<float> rgba = Read(screen, kFeatureWidth, kFeatureHeight, failures);
    ExpectEverywhere(what, rgba, c, failures);
    WritePicture(pictures + "/" + ShaderFile(c.name, profile) + ".rgba", kFeatureWidth,
                 kFeatureHeight, rgba);
  }
  SetShaderTexture(0, -1);
  UseUserShadersForModels(false);
  SelectDrawTarget(kDrawTargetBack);
  for (Handle made : {shader.handle, show.handle})
    if (made >= 0) ReleaseShader(made);
  if (model >= 0) ReleaseModel(model);
  if (screen >= 0) ReleaseScreen(screen);
  if (image >= 0) ReleaseImage(image);
}

// Zeroes every constant register the program may set, so that no value
// left by an earlier check stands in for one a shader reads from the wrong
// register.
void ClearProgramConstants() {
  const std::vector<float> zeros(256 * 4, 0.0f);
  SetVertexShaderConstants(0, zeros.data(), 256);
  SetPixelShaderConstants(0, zeros.data(), GetShaderVersion() >= kShaderVersion3 ? 224 : 32);
}

void DrawCase(const Case& c, const std::string& shaders, const std::string& pictures,
              Failures* failures) {
  ClearProgramConstants();
  for (const std::string& profile : feature_cases::Profiles(c)) {
    if (!Supported(profile)) continue;
    DrawCaseIn(c, profile, shaders, pictures, failures);
  }
}

// The 8 x 8 checker the textured pair samples at s2.
std::vector<std::uint8_t> Checker() {
  std::vector<std::uint8_t> texels;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool dark = (x + y) % 2 != 0;
      texels.insert(texels.end(), {static_cast<std::uint8_t>(dark ? 40 : 230),
                                   static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(30 * y), 255});
    }
  }
  return texels;
}

// The sphere's radius; seen from the default camera its outline is 63 pixels
// about the centre of the screen.
constexpr float kSphereRadius = 60;

// Each pair draws a sphere lit by the default light and a point light, the
// textured one with the checker at s2. The pictures are the backends' to
// compare; here the sphere must be where it is and lit, and the two shader
// models must draw the same picture.
void DrawModelPairs(const std::string& shaders, const std::string& pictures, Failures* failures) {
  ClearProgramConstants();
  const Handle sphere = LoadSphere(pictures + "/sphere.mqo", kSphereRadius);
  const std::vector<std::uint8_t> checker = Checker();
  const Handle image = CreateImage(8, 8, kScreenFormatRgba8, checker.data());
  const Handle light = CreatePointLight({200, 200, -150}, 1000, 1, 0.001f, 0);
  const Handle screen = MakeScreen(kModelWidth, kModelHeight, kScreenFormatRgba32F);
  Expect(sphere >= 0 && image >= 0 && light >= 0 && screen >= 0 &&
             SetModelRotation(sphere, {0.3f, 0.5f, 0}) == 0 &&
             SetModelPosition(sphere, {kModelWidth / 2.0f, kModelHeight / 2.0f, 0}) == 0,
         "the sphere, image, light or screen was not made", failures);
  std::map<std::string, std::vector<float>> byName;
  for (const ModelPair& pair : ModelPairs()) {
    if (!Supported(pair.vertexProfile)) continue;
    const std::string what = std::string(pair.name) + " " + pair.vertexProfile;
    const Shader vertex = Load(shaders, std::string(pair.name) + "_vs", pair.vertexProfile);
    const Shader pixel = Load(shaders, std::string(pair.name) + "_ps", pair.pixelProfile);
    if (vertex.handle < 0 || pixel.handle < 0 || SelectDrawTarget(screen) != 0 ||
        ClearDrawTarget() != 0 || SetShaderTexture(2, image) != 0 ||
        SetSamplerState(2, kFilterLinear, kAddressWrap) != 0 ||
        UseUserShadersForModels(true) != 0 || SelectVertexShader(vertex.handle) != 0 ||
        SelectPixelShader(pixel.handle) != 0 || DrawModel(sphere) != 0) {
      failures->push_back(what + ": not drawn");
      continue;
    }
    const std::vector<float> rgba = Read(screen, kModelWidth, kModelHeight, failures);
    WritePicture(pictures + "/" + ShaderFile(pair.name, pair.vertexProfile) + ".rgba",
                 kModelWidth, kModelHeight, rgba);
    // Inside the outline and outside it, away from its edge.
    int covered = 0, outside = 0, bright = 0;
    for (int y = 0; y < kModelHeight; ++y) {
      for (int x = 0; x < kModelWidth; ++x) {
        const float* p = &rgba[static_cast<std::size_t>((y * kModelWidth + x) * 4)];
        const bool lit = p[0] + p[1] + p[2] > 0.01f;
        const float dx = static_cast<float>(x) + 0.5f - kModelWidth / 2.0f;
        const float dy = static_cast<float>(y) + 0.5f - kModelHeight / 2.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        if (r < 60) covered += lit;
        if (r > 66) outside += lit;
        bright += std::max({p[0], p[1], p[2]}) > 0.6f;
      }
    }
    Expect(covered == 11304 && outside == 0 && bright > 100,
           what + ": " + std::to_string(covered) + " lit pixels inside the outline, " +
               std::to_string(outside) + " outside, " + std::to_string(bright) + " bright",
           failures);
    std::vector<float>& other = byName[pair.name];
    if (other.empty()) {
      other = rgba;
    } else {
      int apart = 0;
      for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k) apart += std::fabs(rgba[i + k] - other[i + k]) > 1.0f / 255;
      Expect(apart == 0, what + ": " + std::to_string(apart) +
                             " channels apart from the shader model 2 picture", failures);
    }
    UseUserShadersForModels(false);
    ReleaseShader(vertex.handle);
    ReleaseShader(pixel.handle);
  }
  SetShaderTexture(2, -1);
  SelectDrawTarget(kDrawTargetBack);
  ReleaseScreen(screen);
  DeleteLight(light);
  ReleaseImage(image);
  ReleaseModel(sphere);
}

}  // namespace

std::string ShaderFile(const std::string& name, const std::string& profile) {
  return name + "." + profile;
}

const std::vector<ModelPair>& ModelPairs() {
  static const std::vector<ModelPair> pairs = {{"lit", "vs_2_0", "ps_2_0"},
                                               {"lit", "vs_3_0", "ps_3_0"},
                                               {"textured", "vs_2_0", "ps_2_0"},
                                               {"textured", "vs_3_0", "ps_3_0"}};
  return pairs;
}

bool ReadPicture(const std::string& path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  std::int32_t size[2] = {0, 0};
  if (!file.read(reinterpret_cast<char*>(size), sizeof size) || size[0] < 1 || size[1] < 1 ||
      size[0] > 4096 || size[1] > 4096)
    return false;
  picture->width = size[0];
  picture->height = size[1];
  picture->rgba.resize(static_cast<std::size_t>(size[0] * size[1] * 4));
  return static_cast<bool>(file.read(reinterpret_cast<char*>(picture->rgba.data()),
                                     static_cast<std::streamsize>(picture->rgba.size() * sizeof(float))));
}

std::vector<std::string> PictureNames() {
  std::vector<std::string> names;
  for (const Case& c : feature_cases::Cases())
    for (const std::string& profile : feature_cases::Profiles(c)) names.push_back(ShaderFile(c.name, profile) + ".rgba");
  for (const ModelPair& pair : ModelPairs()) names.push_back(ShaderFile(pair.name, pair.vertexProfile) + ".rgba");
  return names;
}

std::vector<Check> AllChecks() {
  std::vector<Check> checks;
  for (const Case& c : feature_cases::Cases()) {
    checks.push_back({c.name, [&c](const std::string& shaders, const std::string& pictures,
                                   Failures* failures) { DrawCase(c, shaders, pictures, failures); }});
  }
  checks.push_back({"model_pairs", DrawModelPairs});
  return checks;
}

}  // namespace feature_drawing
