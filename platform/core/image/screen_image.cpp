#include "image/screen_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace shadekit {

bool ComposeText(const TextImage& text, int x, int y, std::uint32_t fillColor,
                 std::uint32_t edgeColor, int screenWidth, int screenHeight, RgbaImage* image) {
  // In 64 bits: x and y may be anywhere in the range of int.
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + text.width, screenWidth);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + text.height, screenHeight);
  if (left >= right || top >= bottom) {
    *image = {};
    return false;
  }
  // Now inside the screen: every value below fits an int.
  image->x = static_cast<int>(left);
  image->y = static_cast<int>(top);
  image->width = static_cast<int>(right - left);
  image->height = static_cast<int>(bottom - top);
  image->pixels.resize(static_cast<std::size_t>(image->width) *
                       static_cast<std::size_t>(image->height) * 4);
  auto channel = [](std::uint32_t packed, int shift) {
    return static_cast<int>((packed >> shift) & 0xFF);
  };
  const bool withEdge = !text.edge.empty();
  std::uint8_t* out = image->pixels.data();
  for (std::int64_t row = top; row < bottom; ++row) {
    const std::size_t sourceRow =
        static_cast<std::size_t>(row - y) * static_cast<std::size_t>(text.width);
    for (std::int64_t column = left; column < right; ++column, out += 4) {
      const std::size_t source = sourceRow + static_cast<std::size_t>(column - x);
      const int fill = text.fill[source];
      const int edge = withEdge ? text.edge[source] : 0;
      // Fill over edge: the edge shows where the fill leaves it uncovered.
      const int alpha = fill + edge * (255 - fill) / 255;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int mixed =
            alpha == 0
                ? 0
                : (channel(fillColor, shift) * fill + channel(edgeColor, shift) * (alpha - fill)) /
                      alpha;
        out[c] = static_cast<std::uint8_t>(mixed);
      }
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return true;
}

ScreenArea FitScreen(int screenWidth, int screenHeight, int areaWidth, int areaHeight) {
  areaWidth = std::max(areaWidth, 1);
  areaHeight = std::max(areaHeight, 1);
  const double scale = std::min(static_cast<double>(areaWidth) / screenWidth,
                                static_cast<double>(areaHeight) / screenHeight);
  const int width = static_cast<int>(screenWidth * scale);
  const int height = static_cast<int>(screenHeight * scale);
  return {(areaWidth - width) / 2, (areaHeight - height) / 2, width, height};
}

}  // namespace shadekit
