// Runs the demo's assembled vertex and pixel shaders through a small
// interpreter of the instructions they use and compares the colour with the
// light model of docs/shader-constants.md computed directly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scene/lighting.h"
#include "shader/shader_assembly.h"
#include "shader/shader_registers.h"

namespace {

namespace reg = shadekit::registers;
using Vec4 = std::array<float, 4>;

// Register types of the parameter tokens (D3DSHADER_PARAM_REGISTER_TYPE).
enum RegisterType {
  kTemp = 0,
  kInput = 1,
  kConst = 2,
  kTexture = 3,  // t in pixel shaders
  kRasterOut = 4,
  kTexCoordOut = 6,
  kColorOut = 8,
};

int RegisterTypeOf(std::uint32_t token) {
  return static_cast<int>(((token >> 28) & 0x7) | ((token >> 8) & 0x18));
}
int RegisterNumberOf(std::uint32_t token) { return static_cast<int>(token & 0x7FF); }

// Enough of shader model 2 for the demo's shaders; anything else fails the
// test instead of being guessed at.
class ShaderInterpreter {
 public:
  std::map<std::pair<int, int>, Vec4> registers;
  std::set<int> temporariesWritten;

  Vec4& Register(int type, int number) { return registers[{type, number}]; }

  void Run(const std::vector<std::uint32_t>& tokens) {
    std::size_t index = 1;
    while (index < tokens.size() && tokens[index] != 0x0000FFFF) {
      const std::uint32_t token = tokens[index];
      const std::uint32_t opcode = token & 0xFFFF;
      if (opcode == 0xFFFE) {
        index += 1 + ((token >> 16) & 0x7FFF);
        continue;
      }
      const std::size_t length = (token >> 24) & 0xF;
      ASSERT_LE(index + length, tokens.size());
      Execute(opcode, &tokens[index + 1], length);
      index += 1 + length;
    }
  }

 private:
  Vec4 Source(std::uint32_t token) {
    const Vec4& value = Register(RegisterTypeOf(token), RegisterNumberOf(token));
    Vec4 result;
    for (int component = 0; component < 4; ++component) {
      result[component] = value[(token >> (16 + 2 * component)) & 3];
    }
    const std::uint32_t modifier = (token >> 24) & 0xF;
    EXPECT_TRUE(modifier == 0 || modifier == 1) << "source modifier " << modifier;
    if (modifier == 1) {
      for (float& component : result) component = -component;
    }
    return result;
  }

  void Write(std::uint32_t token, const Vec4& value) {
    const int type = RegisterTypeOf(token);
    if (type == kTemp) temporariesWritten.insert(RegisterNumberOf(token));
    Vec4& target = Register(type, RegisterNumberOf(token));
    const bool saturate = ((token >> 20) & 0xF) & 1;
    for (int component = 0; component < 4; ++component) {
      if (!(token & (1u << (16 + component)))) continue;
      float result = value[component];
      if (saturate) result = std::fmin(std::fmax(result, 0.0f), 1.0f);
      target[component] = result;
    }
  }

  static float Dot(const Vec4& a, const Vec4& b, int count) {
    float sum = 0;
    for (int component = 0; component < count; ++component) sum += a[component] * b[component];
    return sum;
  }

  static Vec4 Splat(float value) { return {value, value, value, value}; }

  void Execute(std::uint32_t opcode, const std::uint32_t* parameters, std::size_t length) {
    const auto source = [&](std::size_t slot) { return Source(parameters[slot]); };
    const auto perComponent = [](const Vec4& a, const Vec4& b, auto operation) {
      Vec4 result;
      for (int component = 0; component < 4; ++component)
        result[component] = operation(a[component], b[component]);
      return result;
    };
    switch (opcode) {
      case 31:  // dcl
        return;
      case 81: {  // def
        ASSERT_EQ(length, 5u);
        Vec4 value;
        std::memcpy(value.data(), parameters + 1, sizeof value);
        Register(RegisterTypeOf(parameters[0]), RegisterNumberOf(parameters[0])) = value;
        return;
      }
      case 1:  // mov
        return Write(parameters[0], source(1));
      case 2:  // add
        return Write(parameters[0],
                     perComponent(source(1), source(2), [](float a, float b) { return a + b; }));
      case 5:  // mul
        return Write(parameters[0],
                     perComponent(source(1), source(2), [](float a, float b) { return a * b; }));
      case 4: {  // mad
        const Vec4 product =
            perComponent(source(1), source(2), [](float a, float b) { return a * b; });
        return Write(parameters[0],
                     perComponent(product, source(3), [](float a, float b) { return a + b; }));
      }
      case 11:  // max
        return Write(parameters[0], perComponent(source(1), source(2),
                                                 [](float a, float b) { return std::fmax(a, b); }));
      case 6:  // rcp
        return Write(parameters[0], Splat(1.0f / source(1)[0]));
      case 7:  // rsq
        return Write(parameters[0], Splat(1.0f / std::sqrt(std::fabs(source(1)[0]))));
      case 8:  // dp3
        return Write(parameters[0], Splat(Dot(source(1), source(2), 3)));
      case 32:  // pow
        return Write(parameters[0], Splat(std::pow(std::fabs(source(1)[0]), source(2)[0])));
      case 36: {  // nrm
        const Vec4 value = source(1);
        const float scale = 1.0f / std::sqrt(Dot(value, value, 3));
        return Write(parameters[0],
                     perComponent(value, Splat(scale), [](float a, float b) { return a * b; }));
      }
      case 88: {  // cmp
        const Vec4 condition = source(1), ifNotNegative = source(2), otherwise = source(3);
        Vec4 result;
        for (int component = 0; component < 4; ++component) {
          result[component] =
              condition[component] >= 0 ? ifNotNegative[component] : otherwise[component];
        }
        return Write(parameters[0], result);
      }
      case 20:    // m4x4
      case 23: {  // m3x3
        const int rows = opcode == 20 ? 4 : 3;
        const Vec4 value = source(1);
        Vec4 result{};
        for (int row = 0; row < rows; ++row) {
          result[row] = Dot(value, Register(kConst, RegisterNumberOf(parameters[2]) + row), rows);
        }
        return Write(parameters[0], result);
      }
      default: FAIL() << "opcode " << opcode << " is not interpreted";
    }
  }
};

std::vector<std::uint32_t> AssembleAsset(const char* name) {
  std::ifstream stream(std::string(FIXTURES_DIR "/../../assets/") + name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> bytes;
  std::vector<shadekit::AssemblyError> errors;
  std::vector<std::uint32_t> tokens;
  if (text.empty() || !shadekit::AssembleShader(name, text, &bytes, &errors)) {
    ADD_FAILURE() << name << ": " << (text.empty() ? "missing" : errors.front().message);
  } else {
    tokens.resize(bytes.size() / 4);
    std::memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
  }
  return tokens;
}

struct Vec3 {
  float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalize(Vec3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
Vec3 Rgb(const Vec4& colour) { return {colour[0], colour[1], colour[2]}; }
Vec3 Modulate(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Initialised in this order in the tables below.
// Written {position or direction, diffuse, specular, ambient, range, attenuation}
// in the tables below.
struct Light {
  Vec3 positionOrDirection;
  Vec4 diffuse, specular, ambient;
  float range;
  Vec3 attenuation;
};

struct Scene {
  const char* name;
  Vec3 modelPosition, modelNormal;
  float worldYaw;  // world = rotation about +Y, then the translation
  Vec3 worldTranslation;
  Vec3 camera;
  Vec4 diffuse, ambient, specular, emissive;
  float power;
  Vec4 globalAmbient;
  Light directional;  // light 0; positionOrDirection is the direction
  Light point;        // light 1; positionOrDirection is the position
};

// The light model as docs/shader-constants.md writes it, on the world-space
// position and normal.
Vec4 ExpectedColour(const Scene& scene) {
  const float c = std::cos(scene.worldYaw), s = std::sin(scene.worldYaw);
  const auto rotate = [&](Vec3 v) { return Vec3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c}; };
  const Vec3 position = rotate(scene.modelPosition) + scene.worldTranslation;
  const Vec3 normal = Normalize(rotate(scene.modelNormal));
  const Vec3 toCamera = Normalize(scene.camera - position);

  Vec3 colour = Rgb(scene.emissive) + Modulate(Rgb(scene.globalAmbient), Rgb(scene.ambient));
  const auto addLight = [&](const Light& light, Vec3 toLight, float attenuation) {
    const Vec3 halfway = Normalize(toCamera + toLight);
    const Vec3 lit =
        Modulate(Rgb(scene.ambient), Rgb(light.ambient)) +
        Modulate(Rgb(scene.diffuse), Rgb(light.diffuse)) * std::fmax(0.0f, Dot(normal, toLight)) +
        Modulate(Rgb(scene.specular), Rgb(light.specular)) *
            std::pow(std::fmax(0.0f, Dot(normal, halfway)), scene.power);
    colour = colour + lit * attenuation;
  };
  addLight(scene.directional, Normalize(scene.directional.positionOrDirection) * -1.0f, 1.0f);
  const Vec3 offset = scene.point.positionOrDirection - position;
  const float distance = std::sqrt(Dot(offset, offset));
  const Vec3& a = scene.point.attenuation;
  const float attenuation = distance <= scene.point.range
                                ? 1.0f / (a.x + a.y * distance + a.z * distance * distance)
                                : 0.0f;
  addLight(scene.point, Normalize(offset), attenuation);

  const auto clamp = [](float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f); };
  return {clamp(colour.x), clamp(colour.y), clamp(colour.z), clamp(scene.diffuse[3])};
}

Vec4 Point(Vec3 v) { return {v.x, v.y, v.z, 1}; }
Vec4 Direction(Vec3 v) { return {v.x, v.y, v.z, 0}; }

void SetLight(ShaderInterpreter& shader, int base, shadekit::LightType type, const Light& light) {
  shader.Register(kConst, base + reg::kLightType) = {static_cast<float>(type), 0, 0, 0};
  if (type == shadekit::LightType::Point) {
    shader.Register(kConst, base + reg::kLightPosition) = Point(light.positionOrDirection);
  } else {
    shader.Register(kConst, base + reg::kLightDirection) =
        Direction(Normalize(light.positionOrDirection));
  }
  shader.Register(kConst, base + reg::kLightDiffuse) = light.diffuse;
  shader.Register(kConst, base + reg::kLightSpecular) = light.specular;
  shader.Register(kConst, base + reg::kLightAmbient) = light.ambient;
  shader.Register(kConst, base + reg::kLightRangeFalloffThetaPhi) = {light.range, 1, 0, 0};
  shader.Register(kConst, base + reg::kLightAttenuation) = {
      light.attenuation.x, light.attenuation.y, light.attenuation.z, 0};
}

// The demo's lights: green directional along -X, red point light.
// clang-format off
const Light kGreenDirectional{{-1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0.1f, 0, 0}, 0, {0, 0, 0}};
const Light kRedPoint{{0, 30, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 7000, {1.016523f, 0.0001f, 0.00001f}};
// clang-format on

// One scene per block reads better than one value a line.
// clang-format off
const Scene kScenes[] = {
    {.name = "FacingTheDirectionalLight",
     .modelPosition = {0.5f, 0.5f, 0.5f}, .modelNormal = {1, 0, 0},
     .worldYaw = 0, .worldTranslation = {0, 0, 0}, .camera = {0, 0, -10},
     .diffuse = {0.8f, 0.8f, 0.8f, 1}, .ambient = {0.6f, 0.6f, 0.6f, 1},
     .specular = {0, 0, 0, 1}, .emissive = {0, 0, 0, 1}, .power = 5,
     .globalAmbient = {0.1f, 0.1f, 0.1f, 1},
     .directional = kGreenDirectional,
     .point = kRedPoint},
    {.name = "FacingThePointLight",
     .modelPosition = {0, 1, 0}, .modelNormal = {0, 1, 0},
     .worldYaw = 0, .worldTranslation = {10, 0, -5}, .camera = {0, 5, -20},
     .diffuse = {0.4f, 0.3f, 0.2f, 0.5f}, .ambient = {0.3f, 0.3f, 0.3f, 1},
     .specular = {0.5f, 0.5f, 0.5f, 1}, .emissive = {0.05f, 0, 0, 1}, .power = 8,
     .globalAmbient = {0.2f, 0.2f, 0.2f, 1},
     .directional = {{0, -1, 0}, {0.2f, 0.3f, 0.4f, 0}, {0.3f, 0.3f, 0.3f, 0}, {0.1f, 0, 0.1f, 0}, 0, {0, 0, 0}},
     .point = {{12, 6, -4}, {0.9f, 0.6f, 0.3f, 0}, {1, 1, 1, 0}, {0.05f, 0.05f, 0.05f, 0}, 100, {0.5f, 0.1f, 0.01f}}},
    {.name = "RotatedAndTranslatedNormal",
     .modelPosition = {0, 0, -1}, .modelNormal = {0, 0, -1},
     .worldYaw = 1.5707964f, .worldTranslation = {-3, 2, 1}, .camera = {-30, 2, 1},
     .diffuse = {1, 1, 1, 1}, .ambient = {0.5f, 0.5f, 0.5f, 1},
     .specular = {0.25f, 0.25f, 0.25f, 1}, .emissive = {0, 0, 0, 1}, .power = 20,
     .globalAmbient = {0, 0, 0, 1},
     .directional = {{1, -1, 0}, {0.5f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0}, 0, {0, 0, 0}},
     .point = {{-10, 4, 1}, {0.3f, 0.3f, 0.3f, 0}, {0.2f, 0.2f, 0.2f, 0}, {0.1f, 0.1f, 0.1f, 0}, 50, {1, 0, 0.001f}}},
    {.name = "PointLightBeyondItsRange",
     .modelPosition = {0, 0, 0}, .modelNormal = {0, 1, 0},
     .worldYaw = 0, .worldTranslation = {0, 0, 0}, .camera = {0, 10, -10},
     .diffuse = {0.5f, 0.5f, 0.5f, 1}, .ambient = {0.5f, 0.5f, 0.5f, 1},
     .specular = {0, 0, 0, 1}, .emissive = {0, 0, 0, 1}, .power = 5,
     .globalAmbient = {0.1f, 0.1f, 0.1f, 1},
     .directional = kGreenDirectional,
     .point = {{0, 20, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, 19.5f, {1, 0, 0}}},
    {.name = "FacingAwayFromBothLights",
     .modelPosition = {0, 0, 0}, .modelNormal = {-1, 0, 0},
     .worldYaw = 0, .worldTranslation = {0, 0, 0}, .camera = {-10, 10, 0},
     .diffuse = {0.5f, 0.5f, 0.5f, 1}, .ambient = {0.5f, 0.5f, 0.5f, 1},
     .specular = {1, 1, 1, 1}, .emissive = {0.1f, 0.2f, 0.3f, 1}, .power = 5,
     .globalAmbient = {0, 0, 0, 1},
     .directional = {{-1, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, 0, {0, 0, 0}},
     .point = {{10, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 100, {1, 0, 0}}},
    {.name = "SaturatesAboveOne",
     .modelPosition = {0, 0, 0}, .modelNormal = {1, 0, 0},
     .worldYaw = 0, .worldTranslation = {0, 0, 0}, .camera = {10, 0, 0},
     .diffuse = {1, 1, 1, 2}, .ambient = {1, 1, 1, 1},
     .specular = {1, 1, 1, 1}, .emissive = {0.5f, 0.5f, 0.5f, 1}, .power = 1,
     .globalAmbient = {1, 1, 1, 1},
     .directional = {{-1, 0, 0}, {2, 2, 2, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, 0, {0, 0, 0}},
     .point = {{5, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 100, {1, 0, 0}}},
};
// clang-format on

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

class DemoShaderLightingTest : public testing::TestWithParam<Scene> {};

TEST_P(DemoShaderLightingTest, MatchesTheLightModel) {
  const Scene& scene = GetParam();
  const std::vector<std::uint32_t> vertexTokens = AssembleAsset("NormalMesh_DirPointLightVS.vsa");
  const std::vector<std::uint32_t> pixelTokens = AssembleAsset("NormalMesh_DirPointLightPS.psa");
  ASSERT_FALSE(vertexTokens.empty());
  ASSERT_FALSE(pixelTokens.empty());

  ShaderInterpreter vertex;
  // A world-view-projection that only scales, to see oPos come from it.
  vertex.Register(kConst, reg::kWorldViewProjection + 0) = {2, 0, 0, 0};
  vertex.Register(kConst, reg::kWorldViewProjection + 1) = {0, 3, 0, 0};
  vertex.Register(kConst, reg::kWorldViewProjection + 2) = {0, 0, 4, 0};
  vertex.Register(kConst, reg::kWorldViewProjection + 3) = {0, 0, 0, 1};
  // The world matrix transposed, one column of it per register.
  const float c = std::cos(scene.worldYaw), s = std::sin(scene.worldYaw);
  const Vec3& t = scene.worldTranslation;
  vertex.Register(kConst, reg::kWorld + 0) = {c, 0, s, t.x};
  vertex.Register(kConst, reg::kWorld + 1) = {0, 1, 0, t.y};
  vertex.Register(kConst, reg::kWorld + 2) = {-s, 0, c, t.z};
  vertex.Register(kConst, reg::kWorld + 3) = {0, 0, 0, 1};
  vertex.Register(kInput, 0) = Point(scene.modelPosition);
  vertex.Register(kInput, 1) = Direction(scene.modelNormal);
  vertex.Run(vertexTokens);
  if (HasFatalFailure()) return;
  const Vec4& clip = vertex.Register(kRasterOut, 0);
  EXPECT_FLOAT_EQ(clip[0], 2 * scene.modelPosition.x);
  EXPECT_FLOAT_EQ(clip[2], 4 * scene.modelPosition.z);

  ShaderInterpreter pixel;
  pixel.Register(kTexture, 0) = vertex.Register(kTexCoordOut, 0);
  pixel.Register(kTexture, 1) = vertex.Register(kTexCoordOut, 1);
  pixel.Register(kConst, reg::kPixelCameraPosition) = Point(scene.camera);
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialDiffuse) = scene.diffuse;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialAmbient) = scene.ambient;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialSpecular) = scene.specular;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialEmissive) = scene.emissive;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialPower) = {scene.power, 0, 0, 0};
  pixel.Register(kConst, reg::kPixelGlobalAmbient) = scene.globalAmbient;
  pixel.Register(kConst, reg::kPixelLightCount) = {2, 0, 0, 0};
  SetLight(pixel, reg::kPixelLights, shadekit::LightType::Directional, scene.directional);
  SetLight(pixel, reg::kPixelLights + reg::kLightRegisters, shadekit::LightType::Point,
           scene.point);
  pixel.Run(pixelTokens);
  if (HasFatalFailure()) return;

  const Vec4 expected = ExpectedColour(scene);
  const Vec4& colour = pixel.Register(kColorOut, 0);
  for (int component = 0; component < 4; ++component) {
    EXPECT_NEAR(colour[component], expected[component], 1e-4f) << "component " << component;
  }
  // ps_2_0 and vs_2_0 have 12 temporaries.
  EXPECT_LE(pixel.temporariesWritten.size(), 12u);
  EXPECT_LE(vertex.temporariesWritten.size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DemoShaderLightingTest, testing::ValuesIn(kScenes),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
