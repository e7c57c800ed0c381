#include "image/screen_image.h"

#include <gtest/gtest.h>

#include <climits>

#include <array>
#include <vector>

namespace shadekit {
namespace {

// A 3 x 2 text image: full fill, half fill over full edge, edge alone, and
// nothing, as one glyph's fill and outline would give.
TextImage SmallText(bool withEdge) {
  TextImage text;
  text.width = 3;
  text.height = 2;
  text.fill = {255, 128, 0, 0, 0, 0};
  if (withEdge) text.edge = {0, 255, 255, 0, 64, 0};
  return text;
}

std::array<int, 4> PixelAt(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p =
      &image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                     static_cast<std::size_t>(x)) *
                    4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ComposeText, FillGoesOverTheEdgeInTheirColours) {
  RgbaImage image;
  ASSERT_TRUE(ComposeText(SmallText(true), 10, 20, 0xFF8000, 0x0000FF, 640, 480, &image));
  EXPECT_EQ(image.x, 10);
  EXPECT_EQ(image.y, 20);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  struct Expected {
    int x, y;
    std::array<int, 4> rgba;
  };
  const Expected cases[] = {
      {0, 0, {255, 128, 0, 255}},   // fill alone: its colour, opaque
      {1, 0, {128, 64, 127, 255}},  // half fill over full edge: an even mix, opaque
      {2, 0, {0, 0, 255, 255}},     // edge alone: the edge colour
      {0, 1, {0, 0, 0, 0}},         // nothing: transparent
      {1, 1, {0, 0, 255, 64}},      // faint edge: the edge colour, faint
  };
  for (const Expected& c : cases) {
    EXPECT_EQ(PixelAt(image, c.x, c.y), c.rgba) << "at " << c.x << "," << c.y;
  }
}

TEST(ComposeText, WithoutAnEdgeOnlyTheFillShows) {
  RgbaImage image;
  ASSERT_TRUE(ComposeText(SmallText(false), 0, 0, 0xFFFFFF, 0x0000FF, 640, 480, &image));
  EXPECT_EQ(PixelAt(image, 1, 0), (std::array<int, 4>{255, 255, 255, 128}));
  EXPECT_EQ(PixelAt(image, 2, 0)[3], 0);
}

TEST(ComposeText, KeepsOnlyThePartOnTheScreen) {
  struct Case {
    const char* name;
    int x, y;
    bool visible;
    int left, top, width, height;
    int firstSourceColumn, firstSourceRow;
  };
  const Case cases[] = {
      {"inside", 5, 5, true, 5, 5, 3, 2, 0, 0},
      {"cut on the left and top", -1, -1, true, 0, 0, 2, 1, 1, 1},
      {"cut on the right and bottom", 8, 9, true, 8, 9, 2, 1, 0, 0},
      {"left of the screen", -3, 0, false, 0, 0, 0, 0, 0, 0},
      {"below the screen", 0, 10, false, 0, 0, 0, 0, 0, 0},
      // Where x + width or y + height would pass the range of int.
      {"at the largest x and y", INT_MAX, INT_MAX, false, 0, 0, 0, 0, 0, 0},
      {"at the smallest x and y", INT_MIN, INT_MIN, false, 0, 0, 0, 0, 0, 0},
      {"a width short of the largest x", INT_MAX - 2, 0, false, 0, 0, 0, 0, 0, 0},
  };
  const TextImage text = SmallText(true);
  RgbaImage full;
  ASSERT_TRUE(ComposeText(text, 0, 0, 0xFFFFFF, 0x808080, 10, 10, &full));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image;
    image.pixels.assign(7, 1);
    ASSERT_EQ(ComposeText(text, c.x, c.y, 0xFFFFFF, 0x808080, 10, 10, &image), c.visible);
    if (!c.visible) {
      EXPECT_EQ(image.width * image.height, 0);
      EXPECT_TRUE(image.pixels.empty());
      continue;
    }
    EXPECT_EQ(image.x, c.left);
    EXPECT_EQ(image.y, c.top);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.width * c.height * 4));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        EXPECT_EQ(PixelAt(image, x, y),
                  PixelAt(full, x + c.firstSourceColumn, y + c.firstSourceRow))
            << "at " << x << "," << y;
      }
    }
  }
}

TEST(FitScreen, ScalesToFitWithTheAspectKeptAndCentres) {
  struct Case {
    const char* name;
    int areaWidth, areaHeight;
    ScreenArea expected;
  };
  const Case cases[] = {
      {"the screen's size", 640, 480, {0, 0, 640, 480}},
      {"wider: bars left and right", 1920, 1080, {240, 0, 1440, 1080}},
      {"taller: bars above and below", 640, 640, {0, 80, 640, 480}},
      {"smaller", 320, 480, {0, 120, 320, 240}},
      {"odd margins round down", 641, 481, {0, 0, 641, 480}},
      {"an empty area counts as one pixel", 0, 0, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitScreen(640, 480, c.areaWidth, c.areaHeight), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace shadekit
