#include "lighting.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr int kLightRegisterCount = 8;
constexpr int kVertexLightBase = 32;
constexpr int kPixelLightBase = 8;

using Register = std::array<float, 4>;

Register FromColor(FloatColor color) { return {color.r, color.g, color.b, color.a}; }
Register FromPoint(Vector point) { return {point.x, point.y, point.z, 1.0f}; }

void WriteMatrix(const Matrix& matrix, Register* registers) {
  const Matrix transposed = Transpose(matrix);
  for (int row = 0; row < 4; ++row) registers[row] = transposed.m[row];
}

void WriteLight(const Light& light, Register* registers) {
  registers[0] = {static_cast<float>(light.type), 0, 0, 0};
  registers[1] = FromPoint(light.position);
  registers[2] = {light.direction.x, light.direction.y, light.direction.z, 0};
  registers[3] = FromColor(light.diffuse);
  registers[4] = FromColor(light.specular);
  registers[5] = FromColor(light.ambient);
  registers[6] = {light.range, light.falloff, light.theta, light.phi};
  registers[7] = {light.attenuation0, light.attenuation1, light.attenuation2, 0};
}

bool IsFiniteNonNegative(float value) { return std::isfinite(value) && value >= 0.0f; }

}  // namespace

bool MakeDirectionalLight(Vector direction, Light* light) {
  Light result;
  result.type = LightType::Directional;
  if (!Normalize(direction, &result.direction)) return false;
  *light = result;
  return true;
}

bool MakePointLight(Vector position, float range, float attenuation0, float attenuation1,
                    float attenuation2, Light* light) {
  const bool finitePosition =
      std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
  if (!finitePosition || !IsFiniteNonNegative(range) || !IsFiniteNonNegative(attenuation0) ||
      !IsFiniteNonNegative(attenuation1) || !IsFiniteNonNegative(attenuation2) ||
      attenuation0 + attenuation1 + attenuation2 <= 0.0f) {
    return false;
  }
  Light result;
  result.type = LightType::Point;
  result.position = position;
  result.range = range;
  result.attenuation0 = attenuation0;
  result.attenuation1 = attenuation1;
  result.attenuation2 = attenuation2;
  *light = result;
  return true;
}

Light DefaultLight() {
  Light light;
  MakeDirectionalLight({1.0f, -1.0f, 1.0f}, &light);
  light.ambient = {0.33f, 0.33f, 0.33f, 0.0f};
  return light;
}

SurfaceMaterial SurfaceMaterialFrom(const ModelMaterial* material) {
  const ModelMaterial fallback;
  const ModelMaterial& source = material ? *material : fallback;
  const auto& color = source.color;
  auto scaled = [&](float factor, float alpha) {
    return FloatColor{color[0] * factor, color[1] * factor, color[2] * factor, alpha};
  };
  SurfaceMaterial result;
  result.diffuse = scaled(source.diffuse, color[3]);
  result.ambient = scaled(source.ambient, 1.0f);
  result.emissive = scaled(source.emissive, 1.0f);
  result.specular = {source.specular, source.specular, source.specular, 1.0f};
  result.power = source.power;
  return result;
}

void FillShaderConstants(const DrawInputs& inputs, ShaderConstants* constants) {
  const Camera& camera = *inputs.camera;
  const Matrix worldView = Multiply(inputs.world, camera.view);
  const Matrix worldViewProjection = Multiply(worldView, camera.projection);
  const int lightCount = std::min<int>(static_cast<int>(inputs.lights.size()), kMaxLights);
  const SurfaceMaterial& material = inputs.material;

  Register* vertex = constants->vertex.data();
  constants->vertex.fill({});
  WriteMatrix(worldViewProjection, vertex + 0);
  WriteMatrix(inputs.world, vertex + 4);
  WriteMatrix(camera.view, vertex + 8);
  WriteMatrix(camera.projection, vertex + 12);
  WriteMatrix(worldView, vertex + 16);
  vertex[20] = FromPoint(camera.eye);
  vertex[21] = FromColor(material.diffuse);
  vertex[22] = FromColor(material.ambient);
  vertex[23] = FromColor(material.specular);
  vertex[24] = FromColor(material.emissive);
  vertex[25] = {material.power, 0, 0, 0};
  vertex[26] = FromColor(inputs.globalAmbient);
  vertex[27] = {static_cast<float>(lightCount), 0, 0, 0};
  for (int i = 0; i < lightCount; ++i) {
    WriteLight(*inputs.lights[i], vertex + kVertexLightBase + kLightRegisterCount * i);
  }

  Register* pixel = constants->pixel.data();
  constants->pixel.fill({});
  pixel[0] = vertex[20];
  for (int i = 0; i < 6; ++i) pixel[1 + i] = vertex[21 + i];  // material and global ambient
  pixel[7] = vertex[27];
  for (int i = 0; i < std::min(lightCount, kPixelShaderLightSlots); ++i) {
    WriteLight(*inputs.lights[i], pixel + kPixelLightBase + kLightRegisterCount * i);
  }
}

}  // namespace platform
