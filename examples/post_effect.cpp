// A post effect: a lit scene drawn into a float screen, what glows in it
// picked out by a bright pass, blurred in two passes at half size, and added
// back over the scene on the back screen. The pixel shaders are in
// examples/shaders/ (HLSL; the build compiles them next to the program).
// Run it where NormalBox.mqo and the shaders are; Escape or closing the window
// ends it, as does --frames N after N frames.
#include <shadekit.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = kDefaultScreenWidth, kHeight = kDefaultScreenHeight;

struct Passes {
  Handle brightPass, blur, composite;
};

void DrawScene(const Handle (&boxes)[9], int frame) {
  // The turn follows the frame, not the clock, so every run draws frame N alike.
  const float turn = static_cast<float>(frame) * 0.02f;
  for (int i = 0; i < 9; ++i) {
    SetModelRotation(boxes[i], {0.4f, turn + static_cast<float>(i), 0});
    DrawModel(boxes[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = -1;  // until Escape
  if (argc > 2 && std::strcmp(argv[1], "--frames") == 0) frames = std::atoi(argv[2]);
  if (InitializeLibrary() != 0) return 1;
  const Passes passes{LoadPixelShader("bright_pass.pso"), LoadPixelShader("blur.pso"),
                      LoadPixelShader("composite.pso")};
  // The scene keeps values above 1 in its float screen for the bright pass;
  // the glow is blurred at half size, back and forth between two screens.
  const Handle scene = MakeScreen(kWidth, kHeight, kScreenFormatRgba16F);
  const Handle glow = MakeScreen(kWidth / 2, kHeight / 2, kScreenFormatRgba16F);
  const Handle across = MakeScreen(kWidth / 2, kHeight / 2, kScreenFormatRgba16F);
  Handle boxes[9];
  for (int i = 0; i < 9; ++i) {
    boxes[i] = LoadModel("NormalBox.mqo");
    SetModelPosition(boxes[i], {static_cast<float>(i % 3 - 1) * 330, 0,
                                static_cast<float>(i / 3 - 1) * 330});
  }
  if (passes.brightPass < 0 || passes.blur < 0 || passes.composite < 0 || scene < 0 ||
      glow < 0 || across < 0 || boxes[0] < 0) {
    ShutdownLibrary();  // the library has said why on stderr
    return 1;
  }
  // A strong white point light over the middle: its highlights go above 1.
  EnableDefaultLight(false);
  const Handle lamp = CreatePointLight({0, 250, -250}, 3000, 0.6f, 0, 0);
  SetLightDiffuseColor(lamp, {1.5f, 0.9f, 0.45f, 1});
  SetLightAmbientColor(lamp, {0.1f, 0.1f, 0.25f, 1});
  SetSamplerState(0, kFilterLinear, kAddressClamp);
  SetSamplerState(1, kFilterLinear, kAddressClamp);

  const float threshold[4] = {0.9f, 0, 0, 0};
  const float acrossStep[4] = {2.0f / kWidth, 0, 0, 0};  // one texel of the half-size screens
  const float downStep[4] = {0, 2.0f / kHeight, 0, 0};
  const float strength[4] = {1.2f, 0, 0, 0};
  for (int frame = 0; frame != frames && ProcessMessages() == 0 && !IsKeyDown(KeyEscape);
       ++frame) {
    // Selecting a screen resets the camera to the default for its size.
    SelectDrawTarget(scene);
    SetCameraPositionAndTarget({0, 700, -1150}, {0, -50, 0});
    ClearDrawTarget();
    DrawScene(boxes, frame);

    SelectDrawTarget(glow);
    SetShaderTexture(0, scene);
    SetPixelShaderConstants(0, threshold, 1);
    DrawScreenQuad(passes.brightPass);
    SelectDrawTarget(across);
    SetShaderTexture(0, glow);
    SetPixelShaderConstants(0, acrossStep, 1);
    DrawScreenQuad(passes.blur);
    SelectDrawTarget(glow);
    SetShaderTexture(0, across);
    SetPixelShaderConstants(0, downStep, 1);
    DrawScreenQuad(passes.blur);

    SelectDrawTarget(kDrawTargetBack);
    SetShaderTexture(0, scene);
    SetShaderTexture(1, glow);
    SetPixelShaderConstants(0, strength, 1);
    DrawScreenQuad(passes.composite);
    // A screen still bound would refuse the next frame's draws into it.
    SetShaderTexture(1, -1);
    PresentBackBuffer();
  }
  ShutdownLibrary();
  return 0;
}
