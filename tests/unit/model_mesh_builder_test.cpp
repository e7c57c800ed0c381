// The mesh builder: mirroring, smoothing-angle normals and the winding of
// what it makes, from Metasequoia texts.
#include "model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model_text.h"

namespace shadekit {
namespace {

using namespace model_test;

// ---------------------------------------------------------------- space

// The chirality probe (tests/fixtures/chirality): faces written as the
// modeller writes them, seen from its front view (+Z towards the viewer).
// In the left-handed world the default camera looks along +Z, so what faced
// the modeller's viewer faces it: z is negated, x and y and the UVs kept.
TEST(ModelSpace, TheModellersFrontFacesTheDefaultCameraUnmirrored) {
  Model model;
  std::string error;
  ASSERT_TRUE(
      LoadModelFile(std::string(FIXTURES_DIR) + "/chirality/chirality_probe.mqo", &model, &error))
      << error;
  ExpectMeshConsistent(model);
  ExpectWindingFollowsNormals(model);
  ASSERT_EQ(model.parts.size(), 4u);  // letter, marker +X, nose +Z, facing away
  for (const MeshPart& part : model.parts) {
    SCOPED_TRACE(model.materials[static_cast<std::size_t>(part.material)].name);
    const bool facesAway = part.material == 3;
    for (std::uint32_t t = part.firstIndex / 3; t < (part.firstIndex + part.indexCount) / 3; ++t) {
      // Towards the camera at -z: cross product and normals along -z.
      const Vec3 front = Unit(TriangleCross(model, t));
      EXPECT_NEAR(front[2], facesAway ? 1.0f : -1.0f, 1e-6f) << "triangle " << t;
    }
    for (std::uint32_t i = part.firstIndex; i < part.firstIndex + part.indexCount; ++i) {
      const Vec3 position = Position(model, i);
      EXPECT_EQ(position[2], part.material == 2 ? -20.0f : 0.0f) << "the nose nearer the camera";
      if (part.material == 1 || part.material == 3) {
        EXPECT_EQ(position[0] > 0, part.material == 1) << "the +X marker on the right";
      }
    }
  }
  // The texture's top-right and bottom-left corners (UVs only the letter
  // has) stay at the letter's.
  int corners = 0;
  for (const MeshVertex& vertex : model.vertices) {
    if (vertex.uv == std::array<float, 2>{1, 0}) {
      EXPECT_EQ(vertex.position, (Vec3{64, 64, 0}));
      ++corners;
    } else if (vertex.uv == std::array<float, 2>{0, 1}) {
      EXPECT_EQ(vertex.position, (Vec3{-64, -64, 0}));
      ++corners;
    }
  }
  EXPECT_EQ(corners, 2);
  EXPECT_EQ(model.boundsMin, (Vec3{-88, -64, -20}));
  EXPECT_EQ(model.boundsMax, (Vec3{88, 64, 0}));
}

// ---------------------------------------------------------------- mirror

struct MirrorCase {
  const char* settings;
  int axes;  // expected mirrored axes
};

const MirrorCase kMirrorCases[] = {
    {"", 0},
    {"\tmirror 0\n\tmirror_axis 7\n", 0},
    {"\tmirror 1\n", 1},  // X when the axis is not given
    {"\tmirror 1\n\tmirror_axis 1\n", 1},
    {"\tmirror 2\n\tmirror_axis 2\n\tmirror_dis 1.000\n", 2},
    {"\tmirror 1\n\tmirror_axis 4\n", 4},
    {"\tmirror 1\n\tmirror_axis 3\n", 3},
    {"\tmirror 2\n\tmirror_axis 7\n", 7},
};

TEST(ModelMirror, AddsEveryCombinationOfAxesFacingOutward) {
  for (const MirrorCase& test : kMirrorCases) {
    SCOPED_TRACE(test.settings);
    const ParseResult result =
        Parse(kHeader + ObjectChunk("half", test.settings, kTetraVertices, kTetraFaces));
    ASSERT_TRUE(result.ok) << result.error;
    const Model& model = result.model;
    const int copies = 1 << std::popcount(static_cast<unsigned>(test.axes));
    EXPECT_EQ(model.counts.triangles, 4);  // as written
    EXPECT_EQ(model.counts.drawnTriangles, 4 * copies);
    EXPECT_EQ(model.objects[0].mirrorAxes, test.axes);
    EXPECT_EQ(model.objects[0].drawnTriangles, 4 * copies);
    ExpectMeshConsistent(model);
    // A copy wound the wrong way would subtract its volume.
    EXPECT_NEAR(EnclosedVolume(model), kTetraVolume * static_cast<float>(copies), 1e-3f);
    ExpectWindingFollowsNormals(model);
    // The file's z from 1 to 3 is the world's -3 to -1.
    for (int axis = 0; axis < 3; ++axis) {
      const bool mirrored = (test.axes >> axis) & 1;
      EXPECT_EQ(model.boundsMin[axis], mirrored || axis == 2 ? -3.0f : 1.0f) << "axis " << axis;
      EXPECT_EQ(model.boundsMax[axis], axis == 2 && !mirrored ? -1.0f : 3.0f) << "axis " << axis;
    }
  }
}

TEST(ModelMirror, HalvesShareTheVerticesOnThePlane) {
  // Half a roof from the ridge at x = 0 down to x = 1, sloping 45 degrees.
  // Mirrored on X the two halves meet at 90 degrees along the ridge.
  const std::vector<Vec3> half = {{0, 1, -1}, {0, 1, 1}, {1, 0, 1}, {1, 0, -1}};
  const std::vector<Face> faces = {{{0, 1, 2, 3}, ""}};
  struct SeamCase {
    const char* settings;
    std::size_t vertices;  // four of the ridge shared when smoothed across it
  };
  const SeamCase cases[] = {{"\tmirror 1\n\tfacet 100\n", 6}, {"\tmirror 1\n\tfacet 59.5\n", 8}};
  for (const SeamCase& test : cases) {
    SCOPED_TRACE(test.settings);
    const ParseResult result = Parse(kHeader + ObjectChunk("roof", test.settings, half, faces));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.model.counts.drawnTriangles, 4);
    EXPECT_EQ(result.model.vertices.size(), test.vertices);
    const bool smoothedAcross = test.vertices == 6;
    for (const MeshVertex& vertex : result.model.vertices) {
      if (!smoothedAcross || vertex.position[0] != 0.0f) continue;
      EXPECT_NEAR(vertex.normal[0], 0.0f, 1e-6f);  // the ridge: straight up
      EXPECT_NEAR(vertex.normal[1], 1.0f, 1e-6f);
    }
  }
}

// ---------------------------------------------------------------- normals

// A sphere of rings x segments quads with triangle fans at the poles.
std::string SphereModel(std::string_view settings, int rings, int segments) {
  std::vector<Vec3> vertices = {{0, 1, 0}};
  for (int ring = 1; ring < rings; ++ring) {
    const double polar = std::numbers::pi * ring / rings;
    for (int segment = 0; segment < segments; ++segment) {
      const double around = 2 * std::numbers::pi * segment / segments;
      vertices.push_back({static_cast<float>(std::sin(polar) * std::cos(around)),
                          static_cast<float>(std::cos(polar)),
                          static_cast<float>(std::sin(polar) * std::sin(around))});
    }
  }
  vertices.push_back({0, -1, 0});
  const int south = static_cast<int>(vertices.size()) - 1;
  auto ringVertex = [&](int ring, int segment) {
    return 1 + (ring - 1) * segments + segment % segments;
  };
  std::vector<Face> faces;
  for (int segment = 0; segment < segments; ++segment) {
    faces.push_back({{0, ringVertex(1, segment + 1), ringVertex(1, segment)}, ""});
    faces.push_back(
        {{south, ringVertex(rings - 1, segment), ringVertex(rings - 1, segment + 1)}, ""});
    for (int ring = 1; ring + 1 < rings; ++ring) {
      faces.push_back({{ringVertex(ring, segment), ringVertex(ring, segment + 1),
                        ringVertex(ring + 1, segment + 1), ringVertex(ring + 1, segment)},
                       ""});
    }
  }
  return kHeader + ObjectChunk("sphere", settings, vertices, faces);
}

TEST(ModelNormals, SmoothSphereSharesOneNormalPerVertex) {
  constexpr int kRings = 6;
  constexpr int kSegments = 8;  // neighbouring faces differ by about 45 degrees
  const std::size_t sourceVertices = 2 + (kRings - 1) * kSegments;
  const ParseResult result = Parse(SphereModel("\tshading 1\n\tfacet 59.5\n", kRings, kSegments));
  ASSERT_TRUE(result.ok) << result.error;
  ExpectMeshConsistent(result.model);
  EXPECT_GT(EnclosedVolume(result.model), 0.0f);
  EXPECT_EQ(result.model.vertices.size(), sourceVertices);
  for (const MeshVertex& vertex : result.model.vertices) {
    EXPECT_GT(Dot(vertex.normal, Unit(vertex.position)), 0.98f);
  }
}

TEST(ModelNormals, FlatShadingSplitsEveryCorner) {
  const ParseResult result = Parse(SphereModel("\tshading 0\n\tfacet 180\n", 6, 8));
  ASSERT_TRUE(result.ok) << result.error;
  const std::size_t corners = 2 * 8 * 3 + 4 * 8 * 4;
  EXPECT_EQ(result.model.vertices.size(), corners);
  ExpectWindingFollowsNormals(result.model);
}

TEST(ModelNormals, FacetAngleDecidesWhetherAnEdgeIsSmoothed) {
  // Two quads hinged along x = 0 whose normals differ by 45 degrees.
  const std::vector<Vec3> vertices = {{-1, 0, 0}, {-1, 0, 1}, {0, 0, 0},
                                      {0, 0, 1},  {1, 1, 0},  {1, 1, 1}};
  const std::vector<Face> faces = {{{0, 1, 3, 2}, ""}, {{2, 3, 5, 4}, ""}};
  struct FacetCase {
    const char* settings;
    std::size_t vertices;
  };
  const FacetCase cases[] = {
      {"", 6},  // default 59.5 degrees: smooth
      {"\tfacet 59.5\n", 6},
      {"\tfacet 44\n", 8},  // just below the angle: hard
      {"\tfacet 46\n", 6},
      {"\tshading 0\n\tfacet 90\n", 8},
  };
  for (const FacetCase& test : cases) {
    SCOPED_TRACE(test.settings);
    const ParseResult result =
        Parse(kHeader + ObjectChunk("hinge", test.settings, vertices, faces));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.model.vertices.size(), test.vertices);
    ExpectMeshConsistent(result.model);
    for (const MeshVertex& vertex : result.model.vertices) {
      EXPECT_GT(vertex.normal[1], 0.0f);  // the hinge opens upwards
    }
  }
}

std::size_t MeshVerticesAt(const Model& model, const Vec3& position) {
  return static_cast<std::size_t>(
      std::count_if(model.vertices.begin(), model.vertices.end(),
                    [&](const MeshVertex& vertex) { return vertex.position == position; }));
}

TEST(ModelNormals, HubsOfManyFacesSmoothLikeAnyVertex) {
  // 300 triangles around the origin: half in the plane y = 0, half in that
  // plane turned 30 degrees about the x axis.
  constexpr int kTriangles = 300;
  const float turn = 30.0f * std::numbers::pi_v<float> / 180.0f;
  std::vector<Vec3> vertices = {{0, 0, 0}};
  for (int i = 0; i < kTriangles; ++i) {
    const float angle = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kTriangles;
    const float turned = i > kTriangles / 2 ? std::sin(turn) : 0.0f;
    vertices.push_back({std::cos(angle), -std::sin(angle) * turned,
                        std::sin(angle) * (turned != 0.0f ? std::cos(turn) : 1.0f)});
  }
  std::vector<Face> faces;
  for (int i = 0; i < kTriangles; ++i) faces.push_back({{0, 1 + (i + 1) % kTriangles, 1 + i}, ""});
  struct HubCase {
    const char* settings;
    std::size_t hubVertices;
  };
  const HubCase cases[] = {{"\tfacet 40\n", 1}, {"\tfacet 20\n", 2}};
  for (const HubCase& test : cases) {
    SCOPED_TRACE(test.settings);
    const ParseResult result = Parse(kHeader + ObjectChunk("hub", test.settings, vertices, faces));
    ASSERT_TRUE(result.ok) << result.error;
    ExpectMeshConsistent(result.model);
    EXPECT_EQ(MeshVerticesAt(result.model, {0, 0, 0}), test.hubVertices);
  }
}

TEST(ModelNormals, AngleOf180SmoothsEverything) {
  // A cone of 300 sides: its apex and its base centre each keep one normal,
  // along the axis.
  constexpr int kSides = 300;
  std::vector<Vec3> vertices = {{0, 1, 0}, {0, 0, 0}};
  for (int i = 0; i < kSides; ++i) {
    const float angle = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kSides;
    vertices.push_back({std::cos(angle), 0, std::sin(angle)});
  }
  std::vector<Face> faces;
  for (int i = 0; i < kSides; ++i) {
    const int rim = 2 + i;
    const int next = 2 + (i + 1) % kSides;
    faces.push_back({{0, next, rim}, ""});
    faces.push_back({{1, rim, next}, ""});
  }
  const ParseResult result = Parse(kHeader + ObjectChunk("cone", "\tfacet 180\n", vertices, faces));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_GT(EnclosedVolume(result.model), 0.0f);
  ASSERT_EQ(MeshVerticesAt(result.model, {0, 1, 0}), 1u);
  ASSERT_EQ(MeshVerticesAt(result.model, {0, 0, 0}), 1u);
  for (const MeshVertex& vertex : result.model.vertices) {
    if (vertex.position == Vec3{0, 1, 0}) {
      EXPECT_NEAR(vertex.normal[1], 1.0f, 1e-5f);
    } else if (vertex.position == Vec3{0, 0, 0}) {
      EXPECT_NEAR(vertex.normal[1], -1.0f, 1e-5f);
    }
  }
}

// ---------------------------------------------------------------- assets

TEST(ModelAssets, NormalBoxIsAnOutwardFacingCube) {
  Model model;
  std::string error;
  ASSERT_TRUE(LoadModelFile(FIXTURES_DIR "/../../assets/NormalBox.mqo", &model, &error)) << error;
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].color, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(model.materials[0].diffuse, 0.8f);
  EXPECT_FLOAT_EQ(model.materials[0].ambient, 0.6f);
  EXPECT_FLOAT_EQ(model.materials[0].specular, 0.3f);
  EXPECT_FLOAT_EQ(model.materials[0].power, 10.0f);
  EXPECT_EQ(model.counts.vertices, 8);
  EXPECT_EQ(model.counts.faces, 6);
  EXPECT_EQ(model.counts.drawnTriangles, 12);
  ExpectMeshConsistent(model);
  EXPECT_EQ(model.boundsMin, (Vec3{-100, -100, -100}));
  EXPECT_EQ(model.boundsMax, (Vec3{100, 100, 100}));

  // 24 vertices: each corner once per face, its normal along one axis and
  // pointing out of the face it lies on.
  ASSERT_EQ(model.vertices.size(), 24u);
  std::set<std::pair<Vec3, Vec3>> distinct;
  for (const MeshVertex& vertex : model.vertices) {
    int axesUsed = 0;
    for (float component : vertex.normal) axesUsed += component != 0.0f;
    EXPECT_EQ(axesUsed, 1);
    EXPECT_FLOAT_EQ(Dot(vertex.normal, vertex.position), 100.0f);
    distinct.insert({vertex.position, vertex.normal});
  }
  EXPECT_EQ(distinct.size(), 24u);
  ExpectWindingFollowsNormals(model);
  EXPECT_NEAR(EnclosedVolume(model), 200.0f * 200.0f * 200.0f, 1.0f);
}

}  // namespace
}  // namespace shadekit
