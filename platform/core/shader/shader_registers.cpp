#include "shader/shader_registers.h"

namespace shadekit::registers {

std::vector<RegisterName> RegisterNames(ShaderKind kind) {
  const bool vertex = kind == ShaderKind::Vertex;
  const int material = vertex ? kVertexMaterial : kPixelMaterial;
  std::vector<RegisterName> names;
  if (vertex) {
    names = {{"WORLD_VIEW_PROJECTION", kWorldViewProjection},
             {"WORLD", kWorld},
             {"VIEW", kView},
             {"PROJECTION", kProjection},
             {"WORLD_VIEW", kWorldView},
             {"WORLD_INVERSE_TRANSPOSE", kWorldInverseTranspose}};
  }
  const RegisterName common[] = {
      {"CAMERA_POSITION", vertex ? kVertexCameraPosition : kPixelCameraPosition},
      {"MATERIAL_DIFFUSE", material + kMaterialDiffuse},
      {"MATERIAL_AMBIENT", material + kMaterialAmbient},
      {"MATERIAL_SPECULAR", material + kMaterialSpecular},
      {"MATERIAL_EMISSIVE", material + kMaterialEmissive},
      {"MATERIAL_POWER", material + kMaterialPower},
      {"GLOBAL_AMBIENT", vertex ? kVertexGlobalAmbient : kPixelGlobalAmbient},
      {"LIGHT_COUNT", vertex ? kVertexLightCount : kPixelLightCount}};
  names.insert(names.end(), std::begin(common), std::end(common));
  const RegisterName fields[] = {{"TYPE", kLightType},
                                 {"POSITION", kLightPosition},
                                 {"DIRECTION", kLightDirection},
                                 {"DIFFUSE", kLightDiffuse},
                                 {"SPECULAR", kLightSpecular},
                                 {"AMBIENT", kLightAmbient},
                                 {"RANGE", kLightRangeFalloffThetaPhi},
                                 {"ATTENUATION", kLightAttenuation}};
  const int slots = vertex ? kVertexLightSlots : kPixelLightSlots;
  const int lights = vertex ? kVertexLights : kPixelLights;
  for (int slot = 0; slot < slots; ++slot) {
    for (const RegisterName& field : fields) {
      names.push_back({"LIGHT" + std::to_string(slot) + "_" + field.name,
                       lights + kLightRegisters * slot + field.number});
    }
  }
  for (RegisterName& entry : names) entry.name = "SHADEKIT_" + entry.name;
  return names;
}

}  // namespace shadekit::registers
