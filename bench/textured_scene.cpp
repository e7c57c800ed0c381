// bench-textured-scene: the demo's scene with a textured model in place of
// its box, on the public header alone, drawn with the library's built-in
// shaders (the lit colour times the material's texture). The model is the
// file BENCH_TEXTURED_MODEL names; bench-raw-scene draws the same scene with
// BENCH_TEXTURED_MODEL set to the same file. Frames are timed and the run
// ended by demo_frame_limit.cpp, as for the demo.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shadekit.h"

namespace {

// The demo's camera, lights and grid (demo/shader_demo.cpp).
constexpr Vector kCameraPosition{800.0f, 400.0f, -800.0f};
constexpr Vector kCameraTarget{0.0f, 0.0f, 0.0f};
constexpr Vector kDirectionalLightDirection{-1.0f, 0.0f, 0.0f};
constexpr FloatColor kDirectionalLightAmbient{0.0f, 0.1f, 0.0f, 0.0f};
constexpr FloatColor kDirectionalLightDiffuse{0.0f, 1.0f, 0.0f, 0.0f};
constexpr Vector kPointLightStartPosition{0.0f, 0.0f, 0.0f};
constexpr float kPointLightRange = 7000.0f;
constexpr float kPointLightAttenuation0 = 1.016523f;
constexpr float kPointLightAttenuation1 = 0.0001f;
constexpr float kPointLightAttenuation2 = 0.00001f;
constexpr FloatColor kPointLightAmbient{0.0f, 0.0f, 0.0f, 0.0f};
constexpr FloatColor kPointLightDiffuse{2.0f, 0.0f, 0.0f, 0.0f};
constexpr float kOrbitStep = 0.02f;
constexpr float kOrbitRadius = 400.0f;
constexpr float kOrbitHeight = 400.0f;
constexpr float kGridStart = -512.0f;
constexpr float kGridStep = 512.0f;
constexpr int kGridSteps = 3;

int Fail(const char* message) {
  std::fprintf(stderr, "bench-textured-scene: %s\n", message);
  ShutdownLibrary();
  return 1;
}

}  // namespace

int main() {
  const char* modelPath = std::getenv("BENCH_TEXTURED_MODEL");
  if (!modelPath) {
    std::fprintf(stderr, "bench-textured-scene: BENCH_TEXTURED_MODEL names no model\n");
    return 1;
  }
  ChangeWindowMode(true);
  if (InitializeLibrary() < 0) return 1;
  const Handle model = LoadModel(modelPath);
  if (model < 0) return Fail("the model did not load");
  SelectDrawTarget(kDrawTargetBack);
  SetCameraPositionAndTarget(kCameraPosition, kCameraTarget);
  EnableDefaultLight(false);
  const Handle directionalLight = CreateDirectionalLight(kDirectionalLightDirection);
  SetLightAmbientColor(directionalLight, kDirectionalLightAmbient);
  SetLightDiffuseColor(directionalLight, kDirectionalLightDiffuse);
  const Handle pointLight =
      CreatePointLight(kPointLightStartPosition, kPointLightRange, kPointLightAttenuation0,
                       kPointLightAttenuation1, kPointLightAttenuation2);
  SetLightAmbientColor(pointLight, kPointLightAmbient);
  SetLightDiffuseColor(pointLight, kPointLightDiffuse);

  float orbitAngle = 0.0f;
  while (ProcessMessages() == 0) {
    ClearDrawTarget();
    orbitAngle += kOrbitStep;
    SetLightPosition(pointLight,
                     Vector{kOrbitRadius * static_cast<float>(std::sin(static_cast<double>(orbitAngle))),
                            kOrbitHeight,
                            kOrbitRadius * static_cast<float>(std::cos(static_cast<double>(orbitAngle)))});
    for (int row = 0; row < kGridSteps; ++row) {
      for (int column = 0; column < kGridSteps; ++column) {
        SetModelPosition(model, Vector{kGridStart + kGridStep * static_cast<float>(column), 0.0f,
                                       kGridStart + kGridStep * static_cast<float>(row)});
        if (DrawModel(model) != 0) return Fail("the model did not draw");
      }
    }
    PresentBackBuffer();
  }
  ReleaseModel(model);
  DeleteLight(directionalLight);
  DeleteLight(pointLight);
  ShutdownLibrary();
  return 0;
}
