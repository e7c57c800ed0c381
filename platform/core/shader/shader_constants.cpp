#include "shader/shader_constants.h"

#include <algorithm>

namespace shadekit {

namespace {

using Register = std::array<float, 4>;

Register FromColor(FloatColor color) { return {color.r, color.g, color.b, color.a}; }
Register FromPoint(Vector point) { return {point.x, point.y, point.z, 1.0f}; }

void WriteMatrix(const Matrix& matrix, Register* registers) {
  const Matrix transposed = Transpose(matrix);
  for (int row = 0; row < 4; ++row) registers[row] = transposed.m[row];
}

void WriteLight(const Light& light, Register* registers) {
  using namespace registers;
  registers[kLightType] = {static_cast<float>(light.type), 0, 0, 0};
  registers[kLightPosition] = FromPoint(light.position);
  registers[kLightDirection] = {light.direction.x, light.direction.y, light.direction.z, 0};
  registers[kLightDiffuse] = FromColor(light.diffuse);
  registers[kLightSpecular] = FromColor(light.specular);
  registers[kLightAmbient] = FromColor(light.ambient);
  registers[kLightRangeFalloffThetaPhi] = {light.range, light.falloff, light.theta, light.phi};
  registers[kLightAttenuation] = {light.attenuation0, light.attenuation1, light.attenuation2, 0};
}

void WriteMaterial(const SurfaceMaterial& material, Register* registers) {
  using namespace registers;
  registers[kMaterialDiffuse] = FromColor(material.diffuse);
  registers[kMaterialAmbient] = FromColor(material.ambient);
  registers[kMaterialSpecular] = FromColor(material.specular);
  registers[kMaterialEmissive] = FromColor(material.emissive);
  registers[kMaterialPower] = {material.power, 0, 0, 0};
}

}  // namespace

void FillShaderConstants(const DrawInputs& inputs, ShaderConstants* constants) {
  using namespace registers;
  const Camera& camera = *inputs.camera;
  const Matrix worldView = Multiply(inputs.world, camera.view);
  const Matrix worldViewProjection = Multiply(worldView, camera.projection);
  // A world matrix without an inverse (a zero scale) flattens the model; its
  // normals are then left untransformed.
  Matrix worldInverse = IdentityMatrix();
  InvertAffine(inputs.world, &worldInverse);
  const int lightCount = std::min<int>(static_cast<int>(inputs.lights.size()), kMaxLights);
  const Register lightCountRegister = {static_cast<float>(lightCount),
                                       inputs.vertexColors ? 1.0f : 0.0f, 0, 0};

  Register* vertex = constants->vertex.data();
  std::fill_n(vertex, kVertexLibraryRegisters, Register{});
  WriteMatrix(worldViewProjection, vertex + kWorldViewProjection);
  WriteMatrix(inputs.world, vertex + kWorld);
  WriteMatrix(camera.view, vertex + kView);
  WriteMatrix(camera.projection, vertex + kProjection);
  WriteMatrix(worldView, vertex + kWorldView);
  // Rows of the inverse are the columns of the inverse transpose.
  for (int row = 0; row < 4; ++row) vertex[kWorldInverseTranspose + row] = worldInverse.m[row];
  vertex[kVertexCameraPosition] = FromPoint(camera.eye);
  vertex[kVertexGlobalAmbient] = FromColor(inputs.globalAmbient);
  vertex[kVertexLightCount] = lightCountRegister;
  for (int i = 0; i < lightCount; ++i) {
    WriteLight(*inputs.lights[i], vertex + kVertexLights + kLightRegisters * i);
  }

  Register* pixel = constants->pixel.data();
  std::fill_n(pixel, kPixelLibraryRegisters, Register{});
  pixel[kPixelCameraPosition] = FromPoint(camera.eye);
  pixel[kPixelGlobalAmbient] = FromColor(inputs.globalAmbient);
  pixel[kPixelLightCount] = lightCountRegister;
  for (int i = 0; i < std::min(lightCount, kPixelLightSlots); ++i) {
    WriteLight(*inputs.lights[i], pixel + kPixelLights + kLightRegisters * i);
  }
  FillMaterialConstants(inputs.material, constants);
}

void FillMaterialConstants(const SurfaceMaterial& material, ShaderConstants* constants) {
  WriteMaterial(material, constants->vertex.data() + registers::kVertexMaterial);
  WriteMaterial(material, constants->pixel.data() + registers::kPixelMaterial);
}

}  // namespace shadekit
