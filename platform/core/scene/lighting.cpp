#include "scene/lighting.h"

#include "math/vector_math.h"

#include <algorithm>
#include <cmath>

namespace shadekit {

namespace {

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

}  // namespace shadekit
