// Lights and materials of the Direct3D 9 light model: the lights a program
// creates, the default light and the material each part of a model draws with.
#pragma once

#include <array>

#include "model/model.h"
#include "shadekit.h"

namespace shadekit {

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

}  // namespace shadekit
