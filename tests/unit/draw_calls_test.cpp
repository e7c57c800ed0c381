#include "model/draw_calls.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace shadekit {
namespace {

using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // first index, triangles

Runs RunsOf(MeshPart part, std::uint32_t maxPerCall) {
  Runs runs;
  ForEachTriangleRun(part, maxPerCall, [&](std::uint32_t first, std::uint32_t triangles) {
    runs.emplace_back(first, triangles);
  });
  return runs;
}

TEST(DrawCalls, OnlyWholeTrianglesDraw) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 0},
                                                           {3, 1}, {5, 1}, {6, 2}};
  for (const auto& [indices, triangles] : cases) {
    EXPECT_EQ(TriangleCount(MeshPart{12, indices, 0}), triangles) << indices << " indices";
  }
}

TEST(DrawCalls, PartsLargerThanOneCallAreSplitInOrder) {
  struct Case {
    const char* name;
    MeshPart part;
    std::uint32_t maxPerCall;
    Runs expected;
  };
  const Case cases[] = {
      {"fits in one call", {6, 9, 0}, 100, {{6, 3}}},
      {"exactly the limit", {0, 12, 0}, 4, {{0, 4}}},
      {"one over the limit", {3, 15, 0}, 4, {{3, 4}, {15, 1}}},
      {"several calls, leftover indices dropped", {0, 23, 0}, 3, {{0, 3}, {9, 3}, {18, 1}}},
      {"a limit of 0 still draws", {0, 6, 0}, 0, {{0, 1}, {3, 1}}},
      {"nothing to draw", {9, 2, 0}, 4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunsOf(c.part, c.maxPerCall), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace shadekit
