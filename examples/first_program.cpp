// A first shadekit program: a textured box turning under a point light.
// Run it where crate.mqo and crate.png are; Escape or closing the window ends it.
#include <shadekit.h>

int main(int argc, char** argv) {
  if (InitializeLibrary() != 0) return 1;
  const Handle crate = LoadModel(argc > 1 ? argv[1] : "crate.mqo");
  if (crate < 0) {  // the library has said why on stderr
    ShutdownLibrary();
    return 1;
  }

  // A warm point light above the box and in front of it, instead of the
  // default directional light.
  EnableDefaultLight(false);
  const Handle lamp = CreatePointLight({-150, 250, -250}, 2000, 1, 0, 0);
  SetLightDiffuseColor(lamp, {1.0f, 0.95f, 0.85f, 1});
  SetLightAmbientColor(lamp, {0.25f, 0.25f, 0.25f, 1});

  // Draw on the back screen and show each finished frame. Selecting a screen
  // resets the camera, so the camera is placed after it.
  SelectDrawTarget(kDrawTargetBack);
  SetCameraPositionAndTarget({0, 200, -450}, {0, 0, 0});
  const PackedColor white = GetPackedColor(255, 255, 255);

  while (ProcessMessages() == 0 && !IsKeyDown(KeyEscape)) {
    const float seconds = static_cast<float>(GetElapsedSeconds());
    SetModelRotation(crate, {0, seconds, 0});  // one radian a second about +Y
    ClearDrawTarget();
    DrawModel(crate);
    DrawTextString(8, 8, "Escape ends the program", white, 0);
    PresentBackBuffer();
  }
  ShutdownLibrary();
  return 0;
}
