// Metasequoia texts written for the model tests, and checks every mesh the
// parser and the mesh builder make must pass.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace shadekit::model_test {

using Vec3 = std::array<float, 3>;

inline constexpr char kFileName[] = "test.mqo";
inline constexpr char kHeader[] = "Metasequoia Document\nFormat Text Ver 1.0\n";

inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Unit(const Vec3& a) {
  const float length = Length(a);
  return {a[0] / length, a[1] / length, a[2] / length};
}

struct ParseResult {
  bool ok = false;
  Model model;
  std::string error;
};

inline ParseResult Parse(std::string_view text) {
  ParseResult result;
  result.ok = ParseModel(text, kFileName, &result.model, &result.error);
  return result;
}

// A face given with its points counter-clockwise seen from outside in the
// file's right-handed space (the cross product of its first edges points
// out). The modeller lists them the other way round, so the writer reverses
// them. The mesh has z negated (the world is left-handed), which keeps the
// face's outside: its cross product points out there too.
struct Face {
  std::vector<int> points;
  std::string attributes;  // M(...), UV(...), COL(...) as written
};

inline std::string ObjectChunk(std::string_view name, std::string_view settings,
                               const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
  std::string text = "Object \"" + std::string(name) + "\" {\n" + std::string(settings);
  text += "\tvertex " + std::to_string(vertices.size()) + " {\n";
  for (const Vec3& v : vertices) {
    text += "\t\t" + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
            std::to_string(v[2]) + "\n";
  }
  text += "\t}\n\tface " + std::to_string(faces.size()) + " {\n";
  for (const Face& face : faces) {
    text += "\t\t" + std::to_string(face.points.size()) + " V(";
    for (auto point = face.points.rbegin(); point != face.points.rend(); ++point) {
      text += std::to_string(*point) + (point + 1 == face.points.rend() ? ")" : " ");
    }
    text += " " + face.attributes + "\n";
  }
  return text + "\t}\n}\n";
}

inline const std::vector<Vec3> kTriangleVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
inline const std::vector<Face> kTriangleFaces = {{{0, 1, 2}, ""}};

inline std::string OneTriangleModel() {
  return kHeader + ObjectChunk("tri", "", kTriangleVertices, kTriangleFaces) + "Eof\n";
}

// Tetrahedron in the positive octant, off every mirror plane.
inline const std::vector<Vec3> kTetraVertices = {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}, {1, 1, 3}};
inline const std::vector<Face> kTetraFaces = {
    {{0, 2, 1}, ""}, {{0, 1, 3}, ""}, {{0, 3, 2}, ""}, {{1, 2, 3}, ""}};
inline constexpr float kTetraVolume = 8.0f / 6.0f;

inline Vec3 Position(const Model& model, std::size_t index) {
  return model.vertices[model.indices[index]].position;
}

inline Vec3 TriangleCross(const Model& model, std::size_t triangle) {
  const Vec3 p0 = Position(model, 3 * triangle);
  return Cross(Sub(Position(model, 3 * triangle + 1), p0),
               Sub(Position(model, 3 * triangle + 2), p0));
}

// Signed volume enclosed by the mesh: positive when every front face points out.
inline float EnclosedVolume(const Model& model) {
  float volume = 0;
  for (std::size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    volume += Dot(Position(model, i), Cross(Position(model, i + 1), Position(model, i + 2))) / 6;
  }
  return volume;
}

// Flat faces: each triangle's winding agrees with its vertex normals.
inline void ExpectWindingFollowsNormals(const Model& model) {
  for (std::size_t t = 0; t < model.indices.size() / 3; ++t) {
    const Vec3 front = Unit(TriangleCross(model, t));
    for (int corner = 0; corner < 3; ++corner) {
      const Vec3& normal = model.vertices[model.indices[3 * t + corner]].normal;
      EXPECT_GT(Dot(front, normal), 0.999f) << "triangle " << t;
    }
  }
}

inline void ExpectMeshConsistent(const Model& model) {
  EXPECT_EQ(model.indices.size(), 3u * static_cast<std::size_t>(model.counts.drawnTriangles));
  for (std::uint32_t index : model.indices) ASSERT_LT(index, model.vertices.size());
  for (const MeshVertex& vertex : model.vertices) {
    ASSERT_NEAR(Length(vertex.normal), 1.0f, 1e-4f);
  }
  std::uint32_t next = 0;
  int previousMaterial = -2;
  for (const MeshPart& part : model.parts) {
    EXPECT_EQ(part.firstIndex, next);
    EXPECT_GT(part.indexCount, 0u);
    EXPECT_GT(part.material, previousMaterial);
    previousMaterial = part.material;
    next += part.indexCount;
  }
  EXPECT_EQ(next, model.indices.size());
}

}  // namespace shadekit::model_test
