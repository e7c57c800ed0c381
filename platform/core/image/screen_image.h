// What the library puts on a screen besides meshes, made on the CPU so every
// driver only blends an image: text composited into one picture, and where a
// screen goes in a window of another size.
#pragma once

#include <cstdint>
#include <vector>

#include "text/text.h"

namespace shadekit {

// Straight-alpha RGBA pixels, rows top first, 4 bytes a pixel, placed with
// its top-left corner at (x, y) on a screen.
struct RgbaImage {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Composes rendered text for a screen of screenWidth x screenHeight: the
// glyphs' fill over their outline, both as coverage, in fillColor and
// edgeColor (0xRRGGBB), with the text image's top-left corner at (x, y).
// Only the part on the screen is kept. False, with *image left empty, when
// none of it is on the screen. The pixel buffer is reused between calls.
bool ComposeText(const TextImage& text, int x, int y, std::uint32_t fillColor,
                 std::uint32_t edgeColor, int screenWidth, int screenHeight, RgbaImage* image);

// A rectangle in a window's drawable area, rows counted from the top.
struct ScreenArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// Where a screen of screenWidth x screenHeight is shown in an area of
// areaWidth x areaHeight: scaled as large as fits with its aspect kept,
// centred, the rest black. An area of the screen's size is covered 1:1.
ScreenArea FitScreen(int screenWidth, int screenHeight, int areaWidth, int areaHeight);

}  // namespace shadekit
