// Which indices of a mesh part draw, and how a part is split for devices
// that take only so many primitives in one call.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/model.h"

namespace shadekit {

// Whole triangles in the part; one or two indices left over draw nothing.
constexpr std::uint32_t TriangleCount(const MeshPart& part) { return part.indexCount / 3; }

// Calls draw(firstIndex, triangles) for consecutive runs of the part's
// triangles, none longer than maxTrianglesPerCall (at least 1), in order.
template <typename Draw>
void ForEachTriangleRun(const MeshPart& part, std::uint32_t maxTrianglesPerCall, Draw&& draw) {
  const std::uint32_t perCall = std::max<std::uint32_t>(maxTrianglesPerCall, 1);
  std::uint32_t first = part.firstIndex;
  for (std::uint32_t left = TriangleCount(part); left > 0;) {
    const std::uint32_t run = std::min(left, perCall);
    draw(first, run);
    first += run * 3;
    left -= run;
  }
}

}  // namespace shadekit
