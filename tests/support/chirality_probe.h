// The chirality probe (tests/fixtures/chirality/chirality_probe.mqo) drawn in
// the middle of the screen under the default camera, where the plane z = 0
// maps one to one onto the screen: what a frame shows when the model is seen
// as in the modeller's front view, neither mirrored nor with its front faces
// culled. Its materials are emissive only, so the colours are exact on every
// backend and with the built-in shaders or textured_emissive.vso/.pso.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "x11_display.h"

namespace test_support {

inline void ExpectChiralityProbeSeenFromTheFront(const Image& frame) {
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  enum Colour { kBlack, kWhite, kRed, kGreen };
  // The letter's 64 x 64 texels cover 128 x 128 pixels from (256, 176).
  const auto texel = [](int x, int y) { return std::pair{257 + 2 * x, 177 + 2 * y}; };
  const struct {
    const char* what;
    std::pair<int, int> pixel;
    Colour colour;
  } probes[] = {
      {"the F's stem, on its left", texel(16, 45), kBlack},
      {"right of the stem, below the bars", texel(47, 45), kWhite},
      {"the F's long bar, at the top", texel(47, 13), kBlack},
      {"left of the stem", texel(5, 30), kWhite},
      {"the +X marker, on the right", {400, 240}, kRed},
      {"the face turned away, culled", {240, 240}, kBlack},
      {"the nose at +Z, in front of the letter", {337, 290}, kGreen},
  };
  for (const auto& probe : probes) {
    const std::uint8_t* pixel = frame.Pixel(probe.pixel.first, probe.pixel.second);
    const int red = pixel[0], green = pixel[1], blue = pixel[2];
    const bool matches = [&] {
      switch (probe.colour) {
        case kBlack: return std::max({red, green, blue}) < 40;
        case kWhite: return std::min({red, green, blue}) > 215;
        case kRed: return red > 215 && green < 40 && blue < 40;
        case kGreen: return green > 215 && red < 40 && blue < 40;
      }
      return false;
    }();
    EXPECT_TRUE(matches) << probe.what << " at (" << probe.pixel.first << ", " << probe.pixel.second
                         << ") is " << red << " " << green << " " << blue;
  }
}

}  // namespace test_support
