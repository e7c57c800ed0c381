// The demo's camera, lights and grid of models (demo/shader_demo.cpp), for the
// bench programs that draw its scene without being the demo.
#pragma once

#include "shadekit.h"

namespace bench::demo_scene {

inline constexpr Vector kCameraPosition{800.0f, 400.0f, -800.0f};
inline constexpr Vector kCameraTarget{0.0f, 0.0f, 0.0f};
inline constexpr Vector kDirectionalLightDirection{-1.0f, 0.0f, 0.0f};
inline constexpr FloatColor kDirectionalLightAmbient{0.0f, 0.1f, 0.0f, 0.0f};
inline constexpr FloatColor kDirectionalLightDiffuse{0.0f, 1.0f, 0.0f, 0.0f};
inline constexpr Vector kPointLightStartPosition{0.0f, 0.0f, 0.0f};
inline constexpr float kPointLightRange = 7000.0f;
inline constexpr float kPointLightAttenuation0 = 1.016523f;
inline constexpr float kPointLightAttenuation1 = 0.0001f;
inline constexpr float kPointLightAttenuation2 = 0.00001f;
inline constexpr FloatColor kPointLightAmbient{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr FloatColor kPointLightDiffuse{2.0f, 0.0f, 0.0f, 0.0f};
// The point light circles above the grid by this step a frame.
inline constexpr float kOrbitStep = 0.02f;
inline constexpr float kOrbitRadius = 400.0f;
inline constexpr float kOrbitHeight = 400.0f;
// kGridSteps x kGridSteps draws of the model, kGridStep apart on the ground.
inline constexpr float kGridStart = -512.0f;
inline constexpr float kGridStep = 512.0f;
inline constexpr int kGridSteps = 3;

}  // namespace bench::demo_scene
