// Runs the demo's vertex and pixel shaders, as written by hand in assembly and
// as the build compiles them from HLSL, through a small interpreter of the
// instructions they use and compares the colour with the light model of
// docs/shader-constants.md computed directly; and every shader the build
// compiles against the hand-written assembly it replaces, on the same inputs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "builtin_shaders.h"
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
  kAttributeOut = 5,  // oD
  kTexCoordOut = 6,   // oT, and o of vs_3_0
  kColorOut = 8,
  kSampler = 10,
};

// The type is split across the token: its low three bits sit in bits 28-30 and its high two in
// bits 11-12, which the shift by 8 lands on bits 3-4. For kSampler (10 = 8 + 2) bits 28-30 hold 2
// and bit 11 is set.
int RegisterTypeOf(std::uint32_t token) {
  return static_cast<int>(((token >> 28) & 0x7) | ((token >> 8) & 0x18));
}
int RegisterNumberOf(std::uint32_t token) { return static_cast<int>(token & 0x7FF); }

// Enough of shader model 2 for the demo's shaders; anything else fails the
// test instead of being guessed at.
class ShaderInterpreter {
 public:
  // Keyed by {register type, register number}. Reading through operator[] creates a missing entry
  // as four zeros, so a shader that reads a register nobody set sees 0 and no failure is raised.
  std::map<std::pair<int, int>, Vec4> registers;
  // Distinct r numbers the shader wrote; the size is compared with the temporary limit of the
  // shader model.
  std::set<int> temporariesWritten;
  // The components written of each output register, as masks.
  std::map<std::pair<int, int>, int> outputsWritten;

  // The reference stays valid while other registers are added, since std::map does not move its
  // elements on insertion. Tests use it to set inputs before Run and to read outputs after it.
  Vec4& Register(int type, int number) { return registers[{type, number}]; }

  // Executes straight through from the token after the version token up to the end token
  // 0x0000FFFF. Registers are not cleared first, so constants and inputs set by the caller are
  // what the shader sees. A fatal failure in Execute returns from Execute alone and the loop goes
  // on, which is why callers test HasFatalFailure afterwards.
  void Run(const std::vector<std::uint32_t>& tokens) {
    std::size_t index = 1;
    while (index < tokens.size() && tokens[index] != 0x0000FFFF) {
      const std::uint32_t token = tokens[index];
      const std::uint32_t opcode = token & 0xFFFF;
      // Comment blocks carry their length in the 15 bits from bit 16, not in the four-bit field
      // instructions use, so they have to be skipped before that field is read.
      if (opcode == 0xFFFE) {
        index += 1 + ((token >> 16) & 0x7FFF);
        continue;
      }
      // The count of parameter tokens, without the instruction token itself. An add with a
      // destination and two sources has length 3, so the next instruction starts 4 tokens further
      // on.
      const std::size_t length = (token >> 24) & 0xF;
      ASSERT_LE(index + length, tokens.size());
      Execute(opcode, &tokens[index + 1], length);
      index += 1 + length;
    }
  }

 private:
  // Returns a copy with swizzle and negation applied. Because sources are copied before Write
  // runs, an instruction may name the same register as source and destination.
  Vec4 Source(std::uint32_t token) {
    const Vec4& value = Register(RegisterTypeOf(token), RegisterNumberOf(token));
    Vec4 result;
    for (int component = 0; component < 4; ++component) {
      // The swizzle takes two bits per result component from bit 16 up. The plain .xyzw is 0xE4:
      // for component 2, (0xE4 >> 4) & 3 is 2. A swizzle of 0 reads x four times.
      result[component] = value[(token >> (16 + 2 * component)) & 3];
    }
    // 0 leaves the value as it is and 1 negates it, after the swizzle. Any other modifier is
    // reported as a failure and the value is then used unmodified.
    const std::uint32_t modifier = (token >> 24) & 0xF;
    EXPECT_TRUE(modifier == 0 || modifier == 1) << "source modifier " << modifier;
    if (modifier == 1) {
      for (float& component : result) component = -component;
    }
    return result;
  }

  // Stores the masked components and keeps the record of what was written, which the tests later
  // use for the temporary limit and for deciding which outputs to compare. Writes to one output by
  // several instructions add up in its mask.
  void Write(std::uint32_t token, const Vec4& value) {
    const int type = RegisterTypeOf(token);
    if (type == kTemp) temporariesWritten.insert(RegisterNumberOf(token));
    if (type == kRasterOut || type == kAttributeOut || type == kTexCoordOut || type == kColorOut)
      outputsWritten[{type, RegisterNumberOf(token)}] |= static_cast<int>((token >> 16) & 0xF);
    Vec4& target = Register(type, RegisterNumberOf(token));
    // Bit 20 asks for saturation. The other result modifier bits, such as partial precision, are
    // ignored, so a field of 3 still saturates.
    const bool saturate = ((token >> 20) & 0xF) & 1;
    for (int component = 0; component < 4; ++component) {
      // A component outside the write mask keeps its earlier value, which shaders rely on when
      // they build a register up over several instructions.
      if (!(token & (1u << (16 + component)))) continue;
      float result = value[component];
      if (saturate) result = std::fmin(std::fmax(result, 0.0f), 1.0f);
      target[component] = result;
    }
  }

  // The count is 3 for dp3, nrm and m3x3 and 4 for dp4 and m4x4, so w takes no part in the
  // three-component forms.
  static float Dot(const Vec4& a, const Vec4& b, int count) {
    float sum = 0;
    for (int component = 0; component < count; ++component) sum += a[component] * b[component];
    return sum;
  }

  static Vec4 Splat(float value) { return {value, value, value, value}; }

  // Slot 0 of the parameters is the destination and the sources follow from slot 1. The arithmetic
  // cases compute a full four-component result and leave the masking and saturation to Write.
  void Execute(std::uint32_t opcode, const std::uint32_t* parameters, std::size_t length) {
    const auto source = [&](std::size_t slot) { return Source(parameters[slot]); };
    const auto perComponent = [](const Vec4& a, const Vec4& b, auto operation) {
      Vec4 result;
      for (int component = 0; component < 4; ++component)
        result[component] = operation(a[component], b[component]);
      return result;
    };
    switch (opcode) {
      // Declarations change no state here, because the tests place inputs in the registers
      // directly.
      case 31:  // dcl
        return;
      // Takes effect when Run reaches it, so a def replaces whatever the test put in that constant
      // beforehand, random values included. It stores through Register rather than Write, as a def
      // is neither masked nor an output.
      case 81: {  // def
        ASSERT_EQ(length, 5u);
        Vec4 value;
        // The four tokens after the destination are the raw bits of the floats; memcpy
        // reinterprets them without a conversion from integer.
        std::memcpy(value.data(), parameters + 1, sizeof value);
        Register(RegisterTypeOf(parameters[0]), RegisterNumberOf(parameters[0])) = value;
        return;
      }
      case 1:  // mov
        return Write(parameters[0], source(1));
      case 2:  // add
        return Write(parameters[0],
                     perComponent(source(1), source(2), [](float a, float b) { return a + b; }));
      case 3:  // sub
        return Write(parameters[0],
                     perComponent(source(1), source(2), [](float a, float b) { return a - b; }));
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
      case 10:  // min
        return Write(parameters[0], perComponent(source(1), source(2),
                                                 [](float a, float b) { return std::fmin(a, b); }));
      case 12:  // slt
        return Write(parameters[0], perComponent(source(1), source(2), [](float a, float b) {
                       return a < b ? 1.0f : 0.0f;
                     }));
      case 13:  // sge
        return Write(parameters[0], perComponent(source(1), source(2), [](float a, float b) {
                       return a >= b ? 1.0f : 0.0f;
                     }));
      case 9:  // dp4
        return Write(parameters[0], Splat(Dot(source(1), source(2), 4)));
      case 66: {  // texld: a texture whose texels follow from the coordinates and the sampler
        // No texture is bound; the texel is a function of u, v and the sampler number, so mixing
        // up coordinates or samplers changes the result. At (0.5, 0.25) on s1 it is {0.5, 0.25,
        // 0.125 + 1, 0.5}.
        const Vec4 at = source(1);
        const float sampler = static_cast<float>(RegisterNumberOf(parameters[2]));
        return Write(parameters[0], {at[0], at[1], at[0] * at[1] + sampler, 1 - at[0]});
      }
      // The scalar instructions read component 0 after the swizzle, so a source such as r0.w
      // arrives here as w, and the result is copied to all four components.
      case 6:  // rcp
        return Write(parameters[0], Splat(1.0f / source(1)[0]));
      // Takes the absolute value first, so a negative source gives a finite result instead of NaN.
      case 7:  // rsq
        return Write(parameters[0], Splat(1.0f / std::sqrt(std::fabs(source(1)[0]))));
      case 8:  // dp3
        return Write(parameters[0], Splat(Dot(source(1), source(2), 3)));
      // The base is made positive first: -0.5 to the power 2 and 0.5 to the power 2 both give
      // 0.25, and a negative base with a fractional power gives no NaN.
      case 32:  // pow
        return Write(parameters[0], Splat(std::pow(std::fabs(source(1)[0]), source(2)[0])));
      // The length comes from xyz but the scale is applied to w as well: (3, 4, 0, 10) has length
      // 5 and becomes (0.6, 0.8, 0, 2).
      case 36: {  // nrm
        const Vec4 value = source(1);
        const float scale = 1.0f / std::sqrt(Dot(value, value, 3));
        return Write(parameters[0],
                     perComponent(value, Splat(scale), [](float a, float b) { return a * b; }));
      }
      // Chosen separately for each component. Zero counts as not negative and takes the second
      // source; a NaN condition fails the comparison and takes the third.
      case 88: {  // cmp
        const Vec4 condition = source(1), ifNotNegative = source(2), otherwise = source(3);
        Vec4 result;
        for (int component = 0; component < 4; ++component) {
          result[component] =
              condition[component] >= 0 ? ifNotNegative[component] : otherwise[component];
        }
        return Write(parameters[0], result);
      }
      // The matrix operand names the first of three or four consecutive constant registers, and
      // each result component is the dot product of the vector with one of them. For m3x3 the
      // result's w stays 0, and the destination mask decides whether it is stored.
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
      // Makes an unknown opcode a fatal failure rather than a silent no-op that could leave two
      // shaders agreeing by accident.
      default: FAIL() << "opcode " << opcode << " is not interpreted";
    }
  }
};

// Groups the bytes into 32-bit tokens in the machine's byte order; up to three leftover bytes are
// dropped. Copying avoids any demand on the alignment of the input.
std::vector<std::uint32_t> Tokens(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> tokens(bytes.size() / 4);
  std::memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
  return tokens;
}

// What the build compiled into bin/.
std::vector<std::uint32_t> ReadBuilt(const char* name) {
  // A file that cannot be opened reads as empty. That is recorded as a non-fatal failure, since
  // ASSERT macros need a void function, and the caller receives an empty token list.
  std::ifstream stream(std::string(BIN_DIR "/") + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                        std::istreambuf_iterator<char>());
  if (bytes.empty()) ADD_FAILURE() << name << " is not built";
  return Tokens(bytes);
}

// Reads a hand-written source and assembles it during the test, returning an empty list after
// reporting a failure if either step goes wrong.
std::vector<std::uint32_t> AssembleAsset(const char* name) {
  std::ifstream stream(std::string(FIXTURES_DIR "/hand_written/") + name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> bytes;
  std::vector<shadekit::AssemblyError> errors;
  std::vector<std::uint32_t> tokens;
  // The empty test comes first, so the assembler is not called for a missing file. The message
  // below reads errors.front() only after a failed assembly, and so depends on the assembler
  // having reported at least one error.
  if (text.empty() || !shadekit::AssembleShader(name, text, &bytes, &errors)) {
    ADD_FAILURE() << name << ": " << (text.empty() ? "missing" : errors.front().message);
  } else {
    tokens = Tokens(bytes);
  }
  return tokens;
}

// Arithmetic for the reference model, kept apart from the interpreter's Vec4 code so that a
// mistake in one does not cancel out in the other.
struct Vec3 {
  float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero: the scale would be infinite and the result NaN. Scenes therefore
// need a camera and a point light away from the surface point, and no light exactly opposite the
// camera.
Vec3 Normalize(Vec3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
Vec3 Rgb(const Vec4& colour) { return {colour[0], colour[1], colour[2]}; }
Vec3 Modulate(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Initialised in this order in the tables below.
// Written {position or direction, diffuse, specular, ambient, range, attenuation}
// in the tables below.
struct Light {
  // For a directional light this is the way the light travels, so the vector towards the light is
  // its negative.
  Vec3 positionOrDirection;
  Vec4 diffuse, specular, ambient;
  // Matters for the point light alone; the model gives the directional light a fixed attenuation
  // of 1.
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
  // The rotation has to agree with the world registers RunScene sets. With a yaw of 90 degrees the
  // normal (0, 0, -1) turns into (-1, 0, 0).
  const float c = std::cos(scene.worldYaw), s = std::sin(scene.worldYaw);
  const auto rotate = [&](Vec3 v) { return Vec3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c}; };
  const Vec3 position = rotate(scene.modelPosition) + scene.worldTranslation;
  const Vec3 normal = Normalize(rotate(scene.modelNormal));
  const Vec3 toCamera = Normalize(scene.camera - position);

  // Emission and global ambient are added once, outside the lights, and no attenuation touches
  // them.
  Vec3 colour = Rgb(scene.emissive) + Modulate(Rgb(scene.globalAmbient), Rgb(scene.ambient));
  // Attenuation scales the whole contribution, the light's ambient part included. The specular
  // term is not tied to the diffuse one: it depends only on the angle between the normal and the
  // halfway vector.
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
  // A point exactly at the range is still lit; beyond it the light adds nothing, not even ambient.
  // In FacingThePointLight the offset is (2, 5, 1), so the distance is about 5.477 and the
  // attenuation 1 / (0.5 + 0.548 + 0.3), about 0.742. In PointLightBeyondItsRange the distance 20
  // exceeds 19.5 and gives 0.
  const float attenuation = distance <= scene.point.range
                                ? 1.0f / (a.x + a.y * distance + a.z * distance * distance)
                                : 0.0f;
  addLight(scene.point, Normalize(offset), attenuation);

  const auto clamp = [](float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f); };
  // Alpha is the material's diffuse alpha alone, clamped like the colour: the 2 in
  // SaturatesAboveOne comes out as 1.
  return {clamp(colour.x), clamp(colour.y), clamp(colour.z), clamp(scene.diffuse[3])};
}

// With w = 1 the dot product with a matrix register picks up the translation in its last
// component; with the w = 0 of Direction it does not.
Vec4 Point(Vec3 v) { return {v.x, v.y, v.z, 1}; }
Vec4 Direction(Vec3 v) { return {v.x, v.y, v.z, 0}; }

// Fills the block of registers of one light, starting at base. Just one of position and direction
// is set, chosen by the type, and the other is left as it was.
void SetLight(ShaderInterpreter& shader, int base, shadekit::LightType type, const Light& light) {
  shader.Register(kConst, base + reg::kLightType) = {static_cast<float>(type), 0, 0, 0};
  if (type == shadekit::LightType::Point) {
    shader.Register(kConst, base + reg::kLightPosition) = Point(light.positionOrDirection);
  } else {
    // Normalised here because ExpectedColour normalises it too; the scene tables may hold
    // directions of any length, such as (1, -1, 0).
    shader.Register(kConst, base + reg::kLightDirection) =
        Direction(Normalize(light.positionOrDirection));
  }
  shader.Register(kConst, base + reg::kLightDiffuse) = light.diffuse;
  shader.Register(kConst, base + reg::kLightSpecular) = light.specular;
  shader.Register(kConst, base + reg::kLightAmbient) = light.ambient;
  // Falloff 1 and zero angles are placeholders for the spot light values; the scenes use no spot
  // light.
  shader.Register(kConst, base + reg::kLightRangeFalloffThetaPhi) = {light.range, 1, 0, 0};
  shader.Register(kConst, base + reg::kLightAttenuation) = {
      light.attenuation.x, light.attenuation.y, light.attenuation.z, 0};
}

// The demo's lights: green directional along -X, red point light.
// clang-format off
const Light kGreenDirectional{{-1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0.1f, 0, 0}, 0, {0, 0, 0}};
// Both lights stand above kScenes because its entries copy them, and objects in one file are
// initialised from top to bottom.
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

// The hand-written pair, and the pair the build compiles from HLSL.
void RunScene(const Scene& scene, const std::vector<std::uint32_t>& vertexTokens,
              const std::vector<std::uint32_t>& pixelTokens) {
  // The loaders report a missing shader without stopping, so the run ends here instead of
  // comparing the results of an empty program.
  ASSERT_FALSE(vertexTokens.empty());
  ASSERT_FALSE(pixelTokens.empty());

  ShaderInterpreter vertex;
  // A world-view-projection that only scales, to see oPos come from it.
  vertex.Register(kConst, reg::kWorldViewProjection + 0) = {2, 0, 0, 0};
  // The three scales differ, so a shader that mixes up the rows gives a visibly wrong position:
  // model x must come out doubled and model z four times as large.
  vertex.Register(kConst, reg::kWorldViewProjection + 1) = {0, 3, 0, 0};
  vertex.Register(kConst, reg::kWorldViewProjection + 2) = {0, 0, 4, 0};
  vertex.Register(kConst, reg::kWorldViewProjection + 3) = {0, 0, 0, 1};
  // The world matrix transposed, one column of it per register.
  const float c = std::cos(scene.worldYaw), s = std::sin(scene.worldYaw);
  const Vec3& t = scene.worldTranslation;
  // The dot product of {c, 0, s, t.x} with (x, y, z, 1) is x * c + z * s + t.x, the x that
  // ExpectedColour computes for the world position.
  vertex.Register(kConst, reg::kWorld + 0) = {c, 0, s, t.x};
  vertex.Register(kConst, reg::kWorld + 1) = {0, 1, 0, t.y};
  vertex.Register(kConst, reg::kWorld + 2) = {-s, 0, c, t.z};
  vertex.Register(kConst, reg::kWorld + 3) = {0, 0, 0, 1};
  vertex.Register(kInput, 0) = Point(scene.modelPosition);
  vertex.Register(kInput, 1) = Direction(scene.modelNormal);
  vertex.Run(vertexTokens);
  // ASSERT and FAIL inside Run leave only the function they stand in, so the failure has to be
  // picked up here before the outputs are used.
  if (testing::Test::HasFatalFailure()) return;
  const Vec4& clip = vertex.Register(kRasterOut, 0);
  EXPECT_FLOAT_EQ(clip[0], 2 * scene.modelPosition.x);
  EXPECT_FLOAT_EQ(clip[2], 4 * scene.modelPosition.z);

  ShaderInterpreter pixel;
  // One vertex feeds one pixel directly, with no rasteriser and so no interpolation. The pixel
  // shader gets exactly what the vertex shader wrote to oT0 and oT1.
  pixel.Register(kTexture, 0) = vertex.Register(kTexCoordOut, 0);
  pixel.Register(kTexture, 1) = vertex.Register(kTexCoordOut, 1);
  pixel.Register(kConst, reg::kPixelCameraPosition) = Point(scene.camera);
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialDiffuse) = scene.diffuse;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialAmbient) = scene.ambient;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialSpecular) = scene.specular;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialEmissive) = scene.emissive;
  pixel.Register(kConst, reg::kPixelMaterial + reg::kMaterialPower) = {scene.power, 0, 0, 0};
  pixel.Register(kConst, reg::kPixelGlobalAmbient) = scene.globalAmbient;
  // Has to match the number of light slots filled below; the second slot starts kLightRegisters
  // after the first.
  pixel.Register(kConst, reg::kPixelLightCount) = {2, 0, 0, 0};
  SetLight(pixel, reg::kPixelLights, shadekit::LightType::Directional, scene.directional);
  SetLight(pixel, reg::kPixelLights + reg::kLightRegisters, shadekit::LightType::Point,
           scene.point);
  pixel.Run(pixelTokens);
  if (testing::Test::HasFatalFailure()) return;

  // For FacingTheDirectionalLight green is 0.1 * 0.6 global ambient + 0.6 * 0.1 light ambient +
  // 0.8 diffuse = 0.92, while red and blue stay at 0.06, as the point light lies just behind the
  // surface.
  const Vec4 expected = ExpectedColour(scene);
  // The expected colour is clamped to 0..1 but the interpreter does not clamp colour outputs on
  // its own, so the shader has to saturate both rgb and alpha to pass SaturatesAboveOne.
  const Vec4& colour = pixel.Register(kColorOut, 0);
  for (int component = 0; component < 4; ++component) {
    EXPECT_NEAR(colour[component], expected[component], 1e-4f) << "component " << component;
  }
  // ps_2_0 and vs_2_0 have 12 temporaries.
  EXPECT_LE(pixel.temporariesWritten.size(), 12u);
  EXPECT_LE(vertex.temporariesWritten.size(), 12u);
}

TEST_P(DemoShaderLightingTest, MatchesTheLightModel) {
  {
    // The block ends this trace before the second half, so each failure is labelled with one
    // origin. A fatal failure in the first RunScene returns only from it, and the compiled pair is
    // still run.
    SCOPED_TRACE("written by hand");
    RunScene(GetParam(), AssembleAsset("NormalMesh_DirPointLightVS.vsa"),
             AssembleAsset("NormalMesh_DirPointLightPS.psa"));
  }
  SCOPED_TRACE("compiled from HLSL");
  RunScene(GetParam(), ReadBuilt("NormalMesh_DirPointLightVS.vso"),
           ReadBuilt("NormalMesh_DirPointLightPS.pso"));
}

// The scene name becomes part of the test name, so it must be unique in the table and consist of
// characters googletest accepts there, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Scenes, DemoShaderLightingTest, testing::ValuesIn(kScenes),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- The compiled shaders against the hand-written ones -----------------

// A shader the build compiles from HLSL, with the assembly it replaces; a
// vertex stage may feed a pixel stage, as the library draws them.
struct CompiledShader {
  const char* name;
  // A function rather than the tokens themselves: the shader is loaded while the test runs, so a
  // missing file is reported as that test's failure and not during static initialisation.
  std::vector<std::uint32_t> (*built)();
  const char* handWritten;
};

struct CompiledPair {
  CompiledShader vertex;  // name null: a pixel stage alone
  CompiledShader pixel;   // name null: a vertex stage alone
};

// These wrappers give the embedded shaders and the built files one signature, so the table below
// can hold them as plain function pointers.
std::vector<std::uint32_t> BuiltModelVertex() {
  return Tokens(shadekit::BuiltinModelVertexShader());
}
std::vector<std::uint32_t> BuiltModelPixel() { return Tokens(shadekit::BuiltinModelPixelShader()); }
std::vector<std::uint32_t> BuiltPass() { return Tokens(shadekit::BuiltinPassVertexShader(200)); }
std::vector<std::uint32_t> BuiltPass3() { return Tokens(shadekit::BuiltinPassVertexShader(300)); }
std::vector<std::uint32_t> BuiltSprite() { return Tokens(shadekit::BuiltinSpritePixelShader()); }
std::vector<std::uint32_t> BuiltDemoVertex() { return ReadBuilt("NormalMesh_DirPointLightVS.vso"); }
std::vector<std::uint32_t> BuiltDemoPixel() { return ReadBuilt("NormalMesh_DirPointLightPS.pso"); }
std::vector<std::uint32_t> BuiltBrightPass() { return ReadBuilt("bright_pass.pso"); }
std::vector<std::uint32_t> BuiltBlur() { return ReadBuilt("blur.pso"); }
std::vector<std::uint32_t> BuiltComposite() { return ReadBuilt("composite.pso"); }

// Inputs and constants of one run: random, but for the light types of the
// light slots (directional, point, empty, spot), and positive attenuations,
// ranges and powers.
void FillRandomly(ShaderInterpreter* shader, bool pixel, std::mt19937* random) {
  std::uniform_real_distribution<float> value(-2, 2), positive(0.1f, 8);
  const auto vector = [&] {
    // A braced list is evaluated from left to right, so the draws go to x, y, z and w in a fixed
    // order.
    return Vec4{value(*random), value(*random), value(*random), value(*random)};
  };
  // Covers the constants without a special role too; the power and light registers are then
  // overwritten with values of the right kind.
  for (int c = 0; c < 256; ++c) shader->Register(kConst, c) = vector();
  for (int v = 0; v < 8; ++v) shader->Register(kInput, v) = vector();
  const int material = pixel ? reg::kPixelMaterial : reg::kVertexMaterial;
  shader->Register(kConst, material + reg::kMaterialPower) = {positive(*random), 0, 0, 0};
  const float types[] = {3, 1, 0, 2};
  // The slot count must not exceed the four entries of types, which is indexed by slot.
  const int slots = pixel ? reg::kPixelLightSlots : 4;
  for (int light = 0; light < slots; ++light) {
    const int base =
        (pixel ? reg::kPixelLights : reg::kVertexLights) + light * reg::kLightRegisters;
    shader->Register(kConst, base + reg::kLightType) = {types[light], 0, 0, 0};
    // An empty slot's attenuations are all 0.
    const float used = types[light] == 0 ? 0.0f : 1.0f;
    // Gives a constant term of 0.1 to 8, a linear one of 0.01 to 0.8 and a quadratic one of 0.001
    // to 0.08. The three numbers are drawn for an empty slot as well and then multiplied by 0.
    shader->Register(kConst, base + reg::kLightAttenuation) = {used * positive(*random),
                                                               used * positive(*random) * 0.1f,
                                                               used * positive(*random) * 0.01f, 0};
    shader->Register(kConst, base + reg::kLightRangeFalloffThetaPhi) = {positive(*random) * 2, 1, 0,
                                                                        0};
  }
}

// The outputs the hand-written stage writes, each written alike by the
// compiled one.
void ExpectSameOutputs(const ShaderInterpreter& handWritten, const ShaderInterpreter& compiled) {
  // Compares registers and component masks, so an output or component that only one of the two
  // shaders writes is a failure in itself.
  EXPECT_EQ(compiled.outputsWritten, handWritten.outputsWritten);
  for (const auto& [where, mask] : handWritten.outputsWritten) {
    const Vec4& expected = handWritten.registers.at(where);
    const auto found = compiled.registers.find(where);
    if (found == compiled.registers.end()) continue;  // reported above
    for (int component = 0; component < 4; ++component) {
      // A component that was not written holds no result, so it is left out of the comparison.
      if (!(mask & (1 << component))) continue;
      // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected value
      // of 50 may differ by 0.005. The random inputs can make large outputs, for which a fixed
      // 1e-4 would be tighter than float rounding allows.
      EXPECT_NEAR(found->second[component], expected[component],
                  1e-4f * std::fmax(1.0f, std::fabs(expected[component])))
          << "register type " << where.first << " number " << where.second << " component "
          << component;
    }
  }
}

// A pixel stage reads what the vertex stage wrote: oT as t, oD as v.
void FeedPixelStage(const ShaderInterpreter& vertex, ShaderInterpreter* pixel) {
  // Outputs of other types, such as the position, map to -1 and are not passed on. Without a
  // vertex stage the map is empty and nothing is copied.
  for (const auto& [where, mask] : vertex.outputsWritten) {
    const int type = where.first == kTexCoordOut    ? kTexture
                     : where.first == kAttributeOut ? kInput
                                                    : -1;
    if (type >= 0) pixel->Register(type, where.second) = vertex.registers.at(where);
  }
}

// googletest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the parameter.
void PrintTo(const CompiledPair& pair, std::ostream* out) {
  *out << (pair.vertex.name ? pair.vertex.name : pair.pixel.name);
}

class CompiledShaderTest : public testing::TestWithParam<CompiledPair> {};

TEST_P(CompiledShaderTest, ComputesWhatTheHandWrittenAssemblyDoes) {
  const CompiledPair& pair = GetParam();
  // The fixed seed makes each execution of the test use the same inputs, so a failing run number
  // can be reproduced.
  std::mt19937 random(157);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ShaderInterpreter vertex[2], pixel[2];  // [0] written by hand, [1] compiled
    // Both shaders start from this saved state, and the vertex and pixel fills draw from it in
    // turn, so [0] and [1] get the same inputs.
    std::mt19937 inputs = random;
    for (int k = 0; k < 2; ++k) {
      std::mt19937 same = inputs;
      if (pair.vertex.name) {
        FillRandomly(&vertex[k], false, &same);
        vertex[k].Run(k ? pair.vertex.built() : AssembleAsset(pair.vertex.handWritten));
      }
      if (pair.pixel.name) {
        FillRandomly(&pixel[k], true, &same);
        // Each pixel stage is fed by the vertex stage of its own kind, so for a pair the pixel
        // comparison also carries any difference between the vertex stages.
        FeedPixelStage(vertex[k], &pixel[k]);
        pixel[k].Run(k ? pair.pixel.built() : AssembleAsset(pair.pixel.handWritten));
      }
      // Both passes end in the same generator state, so storing it twice does no harm; the next
      // run carries on from there with new numbers.
      random = same;
    }
    // Stops before comparing when a program could not be interpreted, as its registers would hold
    // only partial results.
    ASSERT_FALSE(HasFatalFailure());
    if (pair.vertex.name) ExpectSameOutputs(vertex[0], vertex[1]);
    if (pair.pixel.name) ExpectSameOutputs(pixel[0], pixel[1]);
  }
}

// An empty {} leaves the stage's name null, which is how the test and the name function below tell
// that the stage is absent. At least one stage of each entry needs a name.
const CompiledPair kCompiledPairs[] = {
    {{"DemoPair", BuiltDemoVertex, "NormalMesh_DirPointLightVS.vsa"},
     {"DemoPixel", BuiltDemoPixel, "NormalMesh_DirPointLightPS.psa"}},
    {{"BuiltinModelPair", BuiltModelVertex, "builtin_model.vsa"},
     {"BuiltinModelPixel", BuiltModelPixel, "builtin_model.psa"}},
    {{"BuiltinPass", BuiltPass, "builtin_pass.vsa"}, {}},
    {{"BuiltinPass3", BuiltPass3, "builtin_pass3.vsa"}, {}},
    {{}, {"BuiltinSprite", BuiltSprite, "builtin_sprite.psa"}},
    {{}, {"BrightPass", BuiltBrightPass, "bright_pass.psa"}},
    {{}, {"Blur", BuiltBlur, "blur.psa"}},
    {{}, {"Composite", BuiltComposite, "composite.psa"}},
};

INSTANTIATE_TEST_SUITE_P(Shaders, CompiledShaderTest, testing::ValuesIn(kCompiledPairs),
                         [](const auto& testInfo) {
                           // A pair goes by the name of its vertex stage, so the pixel name of a
                           // full pair does not appear in the test name.
                           return std::string(testInfo.param.vertex.name
                                                  ? testInfo.param.vertex.name
                                                  : testInfo.param.pixel.name);
                         });

}  // namespace
