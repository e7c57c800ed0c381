// bench-sprite-scene: 10 000 sprites of one image a frame through DrawImage,
// which the library batches into one draw. Frames are timed and the run
// ended by demo_frame_limit.cpp, as for the demo; bench-raw-sprites draws the
// same frame with SDL2 and GL alone.
#include <cstdio>

#include "shadekit.h"
#include "sprite_scene.h"

using namespace bench::sprite_scene;

int main() {
  ChangeWindowMode(true);
  if (InitializeLibrary() < 0) return 1;
  const std::vector<std::uint8_t> pixels = SpritePixels();
  const Handle image = CreateImage(kSpriteSize, kSpriteSize, kScreenFormatRgba8, pixels.data());
  if (image < 0) {
    std::fprintf(stderr, "bench-sprite-scene: the image was not made\n");
    ShutdownLibrary();
    return 1;
  }
  SelectDrawTarget(kDrawTargetBack);
  SetDrawBlendMode(kBlendModeAlpha);
  for (int frame = 1; ProcessMessages() == 0; ++frame) {
    ClearDrawTarget();
    for (int i = 0; i < kSpriteCount; ++i) {
      const auto [x, y] = SpritePosition(i, frame);
      DrawImage(x, y, image, true);
    }
    PresentBackBuffer();
  }
  ReleaseImage(image);
  ShutdownLibrary();
  return 0;
}
