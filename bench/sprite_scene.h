// The 2D scene bench-sprite-scene (on the library) and bench-raw-sprites
// (SDL2 + GL alone) both draw: kSpriteCount copies of one kSpriteSize square
// image a frame, alpha blended, at the same places.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bench::sprite_scene {

inline constexpr int kSpriteCount = 10000;
inline constexpr int kSpriteSize = 32;

// The top-left pixel of sprite i in a 640 x 480 window; moved by the frame
// number so no two frames are alike.
inline std::array<int, 2> SpritePosition(int i, int frame) {
  return {(i * 37 + frame) % (640 - kSpriteSize), (i * 53 + frame * 3) % (480 - kSpriteSize)};
}

// The image, rows top first, four bytes a pixel: a gradient with a
// transparent ring, so blending and orientation both show in the picture.
inline std::vector<std::uint8_t> SpritePixels() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSpriteSize) * kSpriteSize * 4);
  for (int y = 0; y < kSpriteSize; ++y) {
    for (int x = 0; x < kSpriteSize; ++x) {
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * kSpriteSize + x) * 4];
      const int dx = x - kSpriteSize / 2, dy = y - kSpriteSize / 2;
      const int distance = dx * dx + dy * dy;
      pixel[0] = static_cast<std::uint8_t>(x * 8);
      pixel[1] = static_cast<std::uint8_t>(y * 8);
      pixel[2] = 160;
      pixel[3] = distance > 100 && distance < 196 ? 64 : 255;
    }
  }
  return pixels;
}

}  // namespace bench::sprite_scene
