// bench-textured-scene: the demo's scene with a textured model in place of
// its box, on the public header alone, drawn with the library's built-in
// shaders (the lit colour times the material's texture). The model is the
// file BENCH_TEXTURED_MODEL names; bench-raw-scene draws the same scene with
// BENCH_TEXTURED_MODEL set to the same file. Frames are timed and the run
// ended by demo_frame_limit.cpp, as for the demo.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "demo_scene.h"
#include "shadekit.h"

namespace {

using namespace bench::demo_scene;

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
    SetLightPosition(
        pointLight,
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
