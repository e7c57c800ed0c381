// The constant registers the library fills before each draw: the matrices,
// lights and material of a draw written where docs/shader-constants.md says
// (the numbers are in shader_registers.h).
#pragma once

#include <array>
#include <span>

#include "math/vector_math.h"
#include "scene/camera.h"
#include "scene/lighting.h"
#include "shadekit.h"
#include "shader/shader_registers.h"

namespace shadekit {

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

}  // namespace shadekit
