// Lights and materials of the Direct3D 9 light model, and the constant
// registers the library fills for user shaders (docs/shader-constants.md).
#pragma once

#include <array>
#include <span>

#include "camera.h"
#include "model.h"
#include "shadekit.h"
#include "shader_registers.h"

namespace platform {

enum class LightType : int { Point = 1, Spot = 2, Directional = 3 };

struct Light {
  LightType type = LightType::Directional;
  bool enabled = true;
  Vector position{0, 0, 0};
  Vector direction{0, 0, 1};  // normalised
  FloatColor diffuse{1, 1, 1, 1};
  FloatColor specular{1, 1, 1, 1};
  FloatColor ambient{0, 0, 0, 0};
  float range = 0;
  float falloff = 0;
  float theta = 0;
  float phi = 0;
  float attenuation0 = 1;
  float attenuation1 = 0;
  float attenuation2 = 0;
};

// false for a zero or non-finite direction.
bool MakeDirectionalLight(Vector direction, Light* light);
// false for a negative or non-finite range or attenuation, or all three 0.
bool MakePointLight(Vector position, float range, float attenuation0, float attenuation1,
                    float attenuation2, Light* light);
// The light the library creates at initialisation: white, from above-left-front.
Light DefaultLight();

struct SurfaceMaterial {
  FloatColor diffuse;
  FloatColor ambient;
  FloatColor specular;
  FloatColor emissive;
  float power;
};

// The material a model's part draws with; nullptr gives the default material.
SurfaceMaterial SurfaceMaterialFrom(const ModelMaterial* material);

inline constexpr int kVertexConstantCount = registers::kVertexRegisterCount;
inline constexpr int kPixelConstantCount = registers::kPixelRegisterCount;
inline constexpr int kMaxLights = registers::kVertexLightSlots;

// Every register of both stages: the library's own part is filled before
// each draw; the program's part keeps what the program set.
struct ShaderConstants {
  std::array<std::array<float, 4>, kVertexConstantCount> vertex{};
  std::array<std::array<float, 4>, kPixelConstantCount> pixel{};
};

// Everything a draw passes to the shaders; lights are the enabled ones in
// creation order (at most kMaxLights are passed).
struct DrawInputs {
  Matrix world;
  const Camera* camera;
  SurfaceMaterial material;
  FloatColor globalAmbient;
  std::span<const Light* const> lights;
  bool vertexColors = false;  // the mesh's vertex colours replace the material's diffuse
};

// Writes the library's registers of both stages; the program's are left as they are.
void FillShaderConstants(const DrawInputs& inputs, ShaderConstants* constants);
// Writes only the material's registers of both stages: what changes between
// the parts of one model once FillShaderConstants has filled the rest.
void FillMaterialConstants(const SurfaceMaterial& material, ShaderConstants* constants);

}  // namespace platform
