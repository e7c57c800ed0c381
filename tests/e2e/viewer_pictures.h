// What model-viewer's pictures show, for its tests on either backend: the lit
// part of the scene below the text in the corner, and how two pictures differ.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "demo_session.h"
#include "x11_display.h"

namespace test_support {

// Below the two lines of model information in the top-left corner.
inline constexpr int kSceneTop = 48;

struct LitArea {
  int pixels = 0;
  double centreX = 0;
  double centreY = 0;
};

inline LitArea MeasureLit(const Image& image) {
  LitArea area;
  for (int y = kSceneTop; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.Pixel(x, y);
      if (pixel[0] + pixel[1] + pixel[2] < 30) continue;
      ++area.pixels;
      area.centreX += x;
      area.centreY += y;
    }
  }
  if (area.pixels) area.centreX /= area.pixels, area.centreY /= area.pixels;
  return area;
}

inline int DifferingPixels(const Image& a, const Image& b) {
  int differing = 0;
  for (int y = kSceneTop; y < std::min(a.height, b.height); ++y) {
    for (int x = 0; x < std::min(a.width, b.width); ++x) {
      const std::uint8_t* p = a.Pixel(x, y);
      const std::uint8_t* q = b.Pixel(x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++differing;
    }
  }
  return differing;
}

// A left-button drag across the middle row, in steps a frame or more apart as
// a hand makes them.
inline bool DragAcross(DemoSession& session, int fromX, int toX) {
  const std::string window = std::to_string(session.Window());
  auto send = [&](const std::vector<std::string>& arguments) {
    const bool sent = session.Xdotool(arguments);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return sent;
  };
  bool sent = send({"mousemove", "--window", window, std::to_string(fromX), "240"}) &&
              send({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step) {
    sent = sent && send({"mousemove", "--window", window,
                         std::to_string(fromX + (toX - fromX) * step / 4), "240"});
  }
  return sent && send({"mouseup", "1"});
}

}  // namespace test_support
