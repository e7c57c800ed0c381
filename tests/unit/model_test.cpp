#include "model.h"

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

namespace platform {
namespace {

using Vec3 = std::array<float, 3>;

constexpr char kFileName[] = "test.mqo";
constexpr char kHeader[] = "Metasequoia Document\nFormat Text Ver 1.0\n";

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Unit(const Vec3& a) {
  const float length = Length(a);
  return {a[0] / length, a[1] / length, a[2] / length};
}

struct ParseResult {
  bool ok = false;
  Model model;
  std::string error;
};

ParseResult Parse(std::string_view text) {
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

std::string ObjectChunk(std::string_view name, std::string_view settings,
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

const std::vector<Vec3> kTriangleVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<Face> kTriangleFaces = {{{0, 1, 2}, ""}};

std::string OneTriangleModel() {
  return kHeader + ObjectChunk("tri", "", kTriangleVertices, kTriangleFaces) + "Eof\n";
}

// Tetrahedron in the positive octant, off every mirror plane.
const std::vector<Vec3> kTetraVertices = {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}, {1, 1, 3}};
const std::vector<Face> kTetraFaces = {
    {{0, 2, 1}, ""}, {{0, 1, 3}, ""}, {{0, 3, 2}, ""}, {{1, 2, 3}, ""}};
constexpr float kTetraVolume = 8.0f / 6.0f;

Vec3 Position(const Model& model, std::size_t index) {
  return model.vertices[model.indices[index]].position;
}

Vec3 TriangleCross(const Model& model, std::size_t triangle) {
  const Vec3 p0 = Position(model, 3 * triangle);
  return Cross(Sub(Position(model, 3 * triangle + 1), p0),
               Sub(Position(model, 3 * triangle + 2), p0));
}

// Signed volume enclosed by the mesh: positive when every front face points out.
float EnclosedVolume(const Model& model) {
  float volume = 0;
  for (std::size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    volume += Dot(Position(model, i), Cross(Position(model, i + 1), Position(model, i + 2))) / 6;
  }
  return volume;
}

// Flat faces: each triangle's winding agrees with its vertex normals.
void ExpectWindingFollowsNormals(const Model& model) {
  for (std::size_t t = 0; t < model.indices.size() / 3; ++t) {
    const Vec3 front = Unit(TriangleCross(model, t));
    for (int corner = 0; corner < 3; ++corner) {
      const Vec3& normal = model.vertices[model.indices[3 * t + corner]].normal;
      EXPECT_GT(Dot(front, normal), 0.999f) << "triangle " << t;
    }
  }
}

void ExpectMeshConsistent(const Model& model) {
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

// ---------------------------------------------------------------- header

struct HeaderCase {
  const char* name;
  const char* text;
  const char* errorPart;  // nullptr: accepted
};

const HeaderCase kHeaderCases[] = {
    {"version 1.0", "Metasequoia Document\nFormat Text Ver 1.0\nEof\n", nullptr},
    {"version 1.1 with CRLF", "Metasequoia Document\r\nFormat Text Ver 1.1\r\nEof\r\n", nullptr},
    {"version 1.2", "Metasequoia Document\nFormat Text Ver 1.2\nEof\n", nullptr},
    {"version 2.0", "Metasequoia Document\nFormat Text Ver 2.0\nEof\n",
     "test.mqo:2: unsupported version '2.0' (expected Ver 1.0 to 1.2)"},
    {"version 0.9", "Metasequoia Document\nFormat Text Ver 0.9\n",
     "test.mqo:2: unsupported version '0.9'"},
    {"compressed", "Metasequoia Document\nFormat Compress Ver 1.0\n",
     "test.mqo:2: unsupported format 'Compress'"},
    {"no version", "Metasequoia Document\nFormat Text\n", "test.mqo:2: expected 'Ver'"},
    {"wrong first line", "Metasequoia Documents\nFormat Text Ver 1.0\n",
     "test.mqo:1: expected 'Metasequoia Document'"},
    {"another format", "ply\nformat ascii 1.0\n", "test.mqo:1: expected 'Metasequoia Document'"},
    {"second line missing", "Metasequoia Document\n", "test.mqo:1: unexpected end of file"},
    {"empty", "", "test.mqo:1: empty file"},
};

TEST(ModelHeader, AcceptsVersions1_0To1_2AndRefusesTheRest) {
  for (const HeaderCase& test : kHeaderCases) {
    SCOPED_TRACE(test.name);
    const ParseResult result = Parse(test.text);
    if (!test.errorPart) {
      EXPECT_TRUE(result.ok) << result.error;
      continue;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(test.errorPart), std::string::npos) << result.error;
  }
}

// ---------------------------------------------------------------- chunks

TEST(ModelChunks, SkipsEveryChunkItDoesNotDrawIncludingBracesInStrings) {
  // CRLF, lower/upper-case names, Scene with nested lights, Thumbnail,
  // BackImage, Blob, IncludeXml as a line and as a chunk, an unknown chunk
  // with a nested one, vertexattr inside the object, text after Eof.
  Model model;
  std::string error;
  ASSERT_TRUE(LoadModelFile(FIXTURES_DIR "/mqo/every_skipped_chunk.mqo", &model, &error)) << error;
  EXPECT_EQ(model.counts.materials, 2);
  EXPECT_EQ(model.counts.objects, 1);
  EXPECT_EQ(model.counts.faces, 1);
  EXPECT_EQ(model.counts.drawnTriangles, 1);
  ASSERT_EQ(model.materials.size(), 2u);
  EXPECT_EQ(model.materials[1].name, "}{");
  EXPECT_EQ(model.materials[1].texture, "x{y}.png");
  ASSERT_EQ(model.parts.size(), 1u);
  EXPECT_EQ(model.parts[0].material, 1);
}

struct ChunkCase {
  const char* name;
  std::string text;
};

TEST(ModelChunks, ReadsObjectsAroundSkippedParts) {
  const std::string object = ObjectChunk("tri", "", kTriangleVertices, kTriangleFaces);
  const ChunkCase cases[] = {
      {"no Eof at the end", kHeader + object},
      {"lines outside chunks",
       kHeader + std::string("IncludeXml \"a.mqx\"\n\n   \n") + object + "Eof\n"},
      {"object settings and a sub-chunk before the vertices",
       kHeader + ObjectChunk("tri",
                             "\tscale 1 1 1\n\tpatch 3\n\tsegment 1\n\tBVertexLike 1 {\n"
                             "\t\tnested {\n\t\t\t0 0 0\n\t\t}\n\t}\n",
                             kTriangleVertices, kTriangleFaces)},
      {"blank lines inside chunks",
       kHeader + std::string("Material 1 {\n\n\t\"m\" col(1 1 1 1)\n\n}\n") +
           "Object \"tri\" {\n\n\tvertex 3 {\n\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
           "\tface 1 {\n\n\t\t3 V(2 1 0)\n\n\t}\n}\nEof\n"},
      {"Eof in any case ends the file", kHeader + object + "eOF\n}\nbroken {\n"},
  };
  for (const ChunkCase& test : cases) {
    SCOPED_TRACE(test.name);
    const ParseResult result = Parse(test.text);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.model.counts.objects, 1);
    EXPECT_EQ(result.model.counts.drawnTriangles, 1);
  }
}

// ---------------------------------------------------------------- materials

TEST(ModelMaterials, ReadsValuesKeepsNameBytesAndSkipsOtherAttributes) {
  // "表" in Shift-JIS ends in a backslash byte, which is not an escape.
  const std::string shiftJisName = "\x95\x5C\x96\xca";
  const std::string text =
      kHeader + std::string("Material 2 {\n\t\"") + shiftJisName +
      "\" shader(3) vcol(1) col(0.100 0.200 0.300 0.400) dif(0.500) "
      "amb(0.250) emi(0.125) spc(0.750) power(12.50) tex(\"wood (old).png\") "
      "aplane(\"a).png\") bump(\"\\\\b\\\\n.bmp\") proj_pos(0 0 0)\n\t\"bare\"\n}\n" +
      ObjectChunk("\xe7\xae\xb1", "", kTriangleVertices, kTriangleFaces);
  const ParseResult result = Parse(text);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.model.materials.size(), 2u);
  const ModelMaterial& material = result.model.materials[0];
  EXPECT_EQ(material.name, shiftJisName);
  EXPECT_EQ(material.color, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_FLOAT_EQ(material.diffuse, 0.5f);
  EXPECT_FLOAT_EQ(material.ambient, 0.25f);
  EXPECT_FLOAT_EQ(material.emissive, 0.125f);
  EXPECT_FLOAT_EQ(material.specular, 0.75f);
  EXPECT_FLOAT_EQ(material.power, 12.5f);
  EXPECT_EQ(material.texture, "wood (old).png");
  EXPECT_EQ(material.alphaPlane, "a).png");
  EXPECT_EQ(material.bump, "\\\\b\\\\n.bmp");  // separators as written

  const ModelMaterial defaults;
  const ModelMaterial& bare = result.model.materials[1];
  EXPECT_EQ(bare.name, "bare");
  EXPECT_EQ(bare.color, defaults.color);
  EXPECT_EQ(bare.diffuse, defaults.diffuse);
  EXPECT_EQ(bare.power, defaults.power);
  EXPECT_TRUE(bare.texture.empty());
  EXPECT_TRUE(bare.alphaPlane.empty());
  EXPECT_TRUE(bare.bump.empty());
  EXPECT_FALSE(result.model.vertexColors);  // no face has COL

  ASSERT_EQ(result.model.objects.size(), 1u);
  EXPECT_EQ(result.model.objects[0].name, "\xe7\xae\xb1");
}

// ---------------------------------------------------------------- numbers

std::vector<float> ReadAsDiffuse(const std::vector<std::string>& numbers, std::string* error) {
  std::string text = kHeader + std::string("Material ") + std::to_string(numbers.size()) + " {\n";
  for (const std::string& number : numbers) text += "\t\"m\" dif(" + number + ")\n";
  text += "}\n";
  Model model;
  std::vector<float> values;
  if (!ParseModel(text, kFileName, &model, error)) return values;
  for (const ModelMaterial& material : model.materials) values.push_back(material.diffuse);
  return values;
}

TEST(ModelNumbers, DecimalsReadAsTheNearestFloat) {
  struct NumberCase {
    const char* text;
    float value;
  };
  const NumberCase cases[] = {
      {"1.5", 1.5f},
      {"-0.25", -0.25f},
      {".5", 0.5f},
      {"2.", 2.0f},
      {"1e2", 100.0f},
      {"1.0E-3", 1.0e-3f},
      {"16777217", 16777216.0f},  // past 24 bits: rounds to even
      {"123456789.5", 123456789.5f},
      {"0.1234567891", 0.1234567891f},
      {"3.4e38", 3.4e38f},
      {"1e-40", 1e-40f},  // subnormal
      {"1e-50", 0.0f},
      {"0.00000000000000000000000000000000000000000000000001", 0.0f},
  };
  std::vector<std::string> texts;
  for (const NumberCase& test : cases) texts.push_back(test.text);
  std::string error;
  const std::vector<float> values = ReadAsDiffuse(texts, &error);
  ASSERT_EQ(values.size(), std::size(cases)) << error;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i], cases[i].value) << cases[i].text;
  }
  const std::vector<float> negativeZero = ReadAsDiffuse({"-0"}, &error);
  ASSERT_EQ(negativeZero.size(), 1u) << error;
  EXPECT_TRUE(std::signbit(negativeZero[0]));
}

TEST(ModelNumbers, ShortDecimalsMatchFromChars) {
  // The modeller's own forms, fixed point, and longer ones up to 17 digits.
  std::mt19937_64 random(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    std::uint64_t limit = 1;
    for (int digit = 0; digit < digits; ++digit) limit *= 10;
    const std::uint64_t mantissa = random() % limit;
    const int decimals = static_cast<int>(random() % (digits + 1));
    std::string text = std::to_string(mantissa);
    text.insert(0,
                static_cast<std::size_t>(std::max(0, decimals + 1 - static_cast<int>(text.size()))),
                '0');
    if (decimals > 0) text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
    if (random() % 2) text.insert(0, "-");
    texts.push_back(text);
  }
  std::string error;
  const std::vector<float> values = ReadAsDiffuse(texts, &error);
  ASSERT_EQ(values.size(), texts.size()) << error;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    float expected = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
    ASSERT_EQ(values[i], expected) << texts[i];
  }
}

// ---------------------------------------------------------------- faces

TEST(ModelFaces, CarriesUvAndPackedColourPerPoint) {
  // COL packs red in the lowest byte and alpha in the highest.
  const std::uint32_t packed = 0x40C08020u;
  const std::string col = std::to_string(packed);
  const std::vector<Vec3> quad = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  // Outward order 0 1 2 3 is written 3 2 1 0: UV and COL follow the written order.
  const std::vector<Face> faces = {{{0, 1, 2, 3},
                                    "M(0) UV(0.0 0.75 0.25 0.5 0.5 0.25 0.75 0.0) COL(4294967295 " +
                                        col + " 4294967295 4294967295)"}};
  const ParseResult result = Parse(kHeader + std::string("Material 1 {\n\t\"m\"\n}\n") +
                                   ObjectChunk("q", "", quad, faces));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.model.vertexColors);
  EXPECT_EQ(result.model.counts.triangles, 2);
  ASSERT_EQ(result.model.vertices.size(), 4u);
  const std::map<std::pair<float, float>, std::pair<std::array<float, 2>, std::array<float, 4>>>
      expected = {
          {{0, 2}, {{0.0f, 0.75f}, {1, 1, 1, 1}}},
          {{2, 2}, {{0.25f, 0.5f}, {0x20 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 0x40 / 255.0f}}},
          {{2, 0}, {{0.5f, 0.25f}, {1, 1, 1, 1}}},
          {{0, 0}, {{0.75f, 0.0f}, {1, 1, 1, 1}}},
      };
  for (const MeshVertex& vertex : result.model.vertices) {
    const auto found = expected.find({vertex.position[0], vertex.position[1]});
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(vertex.uv, found->second.first);
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_FLOAT_EQ(vertex.color[channel], found->second.second[channel]);
    }
  }
}

TEST(ModelFaces, FansPolygonsCountsLinesAndGroupsByMaterial) {
  const std::vector<Vec3> vertices = {{0, 0, 0},  {2, 0, 0}, {3, 1, 0}, {1, 3, 0},
                                      {-1, 1, 0}, {5, 5, 5}, {6, 5, 5}};
  const std::vector<Face> faces = {
      {{0, 1, 2, 3, 4}, "M(1)"},  // pentagon: 3 triangles
      {{0, 1, 2}, "M(0)"},
      {{0, 2, 3}, ""},   // default material
      {{5, 6}, "M(0)"},  // lines are counted, not drawn
      {{6, 0}, ""},
  };
  const ParseResult result = Parse(kHeader + std::string("Material 2 {\n\t\"a\"\n\t\"b\"\n}\n") +
                                   ObjectChunk("p", "", vertices, faces));
  ASSERT_TRUE(result.ok) << result.error;
  const ModelCounts& counts = result.model.counts;
  EXPECT_EQ(counts.faces, 5);
  EXPECT_EQ(counts.triangles, 5);
  EXPECT_EQ(counts.lines, 2);
  EXPECT_EQ(counts.drawnTriangles, 5);
  ExpectMeshConsistent(result.model);
  ASSERT_EQ(result.model.parts.size(), 3u);
  EXPECT_EQ(result.model.parts[0].material, -1);
  EXPECT_EQ(result.model.parts[0].indexCount, 3u);
  EXPECT_EQ(result.model.parts[1].material, 0);
  EXPECT_EQ(result.model.parts[1].indexCount, 3u);
  EXPECT_EQ(result.model.parts[2].material, 1);
  EXPECT_EQ(result.model.parts[2].indexCount, 9u);
  // The line-only vertices are not drawn, so they stay out of the bounds.
  EXPECT_EQ(result.model.boundsMax, (Vec3{3, 3, 0}));
  EXPECT_EQ(result.model.boundsMin, (Vec3{-1, 0, 0}));
  // All listed counter-clockwise about the file's +z, towards the modeller's
  // viewer: in the world that is -z, towards the default camera.
  for (std::size_t t = 0; t < result.model.indices.size() / 3; ++t) {
    EXPECT_LT(TriangleCross(result.model, t)[2], 0.0f);
  }
}

TEST(ModelFaces, EverySpellingOfALineReadsAlike) {
  // Lines as the modeller writes them take a shorter road than the rest;
  // both must give the same mesh for every way of writing the same face.
  auto model = [](std::string_view vertexLines, std::string_view faceLine) {
    return kHeader +
           std::string("Material 2 {\n\t\"a\"\n\t\"b\"\n}\nObject \"o\" {\n\tvertex 4 {\n") +
           std::string(vertexLines) + "\t}\n\tface 1 {\n\t\t" + std::string(faceLine) +
           "\n\t}\n}\nEof\n";
  };
  constexpr char kVertices[] =
      "\t\t0.0000 0.0000 0.0000\n\t\t2.5000 0.0000 0.0000\n"
      "\t\t2.5000 1.2500 -0.5000\n\t\t0.0000 1.2500 0.0000\n";
  constexpr char kFace[] =
      "4 V(3 2 1 0) M(1) UV(0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000) "
      "COL(4294967295 1086357536 4294967295 4294967295)";
  const ParseResult expected = Parse(model(kVertices, kFace));
  ASSERT_TRUE(expected.ok) << expected.error;
  ASSERT_EQ(expected.model.vertices.size(), 4u);
  EXPECT_TRUE(expected.model.vertexColors);
  const struct {
    const char* name;
    const char* vertices;
    const char* face;
  } cases[] = {
      {"lower-case names", kVertices,
       "4 v(3 2 1 0) m(1) uv(0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000) "
       "col(4294967295 1086357536 4294967295 4294967295)"},
      {"attributes in another order", kVertices,
       "4 COL(4294967295 1086357536 4294967295 4294967295) "
       "UV(0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000) M(1) V(3 2 1 0)"},
      {"blanks inside and between", kVertices,
       "4\tV( 3  2 1 0 )M(1)  UV(0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000\t)"
       "COL(4294967295 1086357536 4294967295 4294967295)  \r"},
      {"blanks before the parentheses", kVertices,
       "4 V (3 2 1 0) M (1) UV (0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000) "
       "COL (4294967295 1086357536 4294967295 4294967295)"},
      {"an attribute it does not know", kVertices,
       "4 V(3 2 1 0) VCOL(1 2) M(1) UV(0.0000 0.7500 0.2500 0.5000 0.5000 0.2500 0.7500 0.0000) "
       "COL(4294967295 1086357536 4294967295 4294967295) UID(7)"},
      {"numbers in other forms", kVertices,
       "4 V(03 2 01 0) M(1) UV(0 .75 0.25 5e-1 0.5 2.5E-1 0.75000000000000000000 0.) "
       "COL(4294967295 1086357536 4294967295 4294967295)"},
      {"vertex lines in other forms",
       "\t\t0 0.0 0e0\n  2.5\t0 0\r\n2.50 1.25 -0.5 \n0.000 1.250000000000000000001 0.0000\n",
       kFace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult result = Parse(model(c.vertices, c.face));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.model.vertices.size(), expected.model.vertices.size());
    EXPECT_EQ(std::memcmp(result.model.vertices.data(), expected.model.vertices.data(),
                          expected.model.vertices.size() * sizeof(MeshVertex)),
              0);
    EXPECT_EQ(result.model.indices, expected.model.indices);
    ASSERT_EQ(result.model.parts.size(), 1u);
    EXPECT_EQ(result.model.parts[0].material, 1);
    EXPECT_TRUE(result.model.vertexColors);
    EXPECT_EQ(result.model.boundsMax, expected.model.boundsMax);
  }
}

TEST(ModelObjects, VertexStorageIsSizedForTheWholeModel) {
  // Objects alike in size: the first tells how many vertices the rest will
  // make, so the mesh's storage is set aside once, not doubled and moved.
  // Flat grids make one vertex per position.
  constexpr int kObjects = 8;
  constexpr int kSide = 24;
  std::vector<Vec3> vertices;
  for (int z = 0; z <= kSide; ++z) {
    for (int x = 0; x <= kSide; ++x) {
      vertices.push_back({static_cast<float>(x), 0.0f, static_cast<float>(z)});
    }
  }
  std::vector<Face> faces;
  for (int z = 0; z < kSide; ++z) {
    for (int x = 0; x < kSide; ++x) {
      const int corner = z * (kSide + 1) + x;
      faces.push_back({{corner, corner + kSide + 1, corner + kSide + 2, corner + 1}, ""});
    }
  }
  std::string text = kHeader;
  for (int object = 0; object < kObjects; ++object) {
    text += ObjectChunk("grid" + std::to_string(object), "", vertices, faces);
  }
  const ParseResult result = Parse(text + "Eof\n");
  ASSERT_TRUE(result.ok) << result.error;
  const std::size_t made = result.model.vertices.size();
  EXPECT_EQ(made, vertices.size() * kObjects);
  EXPECT_LE(result.model.vertices.capacity(), made + made / 4);
}

TEST(ModelObjects, HiddenObjectsAreCountedButNotDrawn) {
  const std::vector<Vec3> far = {{100, 100, 100}, {101, 100, 100}, {100, 101, 100}};
  const ParseResult result =
      Parse(kHeader + ObjectChunk("shown", "\tvisible 15\n", kTriangleVertices, kTriangleFaces) +
            ObjectChunk("hidden", "\tvisible 0\n", far, kTriangleFaces));
  ASSERT_TRUE(result.ok) << result.error;
  const ModelCounts& counts = result.model.counts;
  EXPECT_EQ(counts.objects, 2);
  EXPECT_EQ(counts.visibleObjects, 1);
  EXPECT_EQ(counts.vertices, 6);
  EXPECT_EQ(counts.triangles, 2);
  EXPECT_EQ(counts.drawnTriangles, 1);
  ASSERT_EQ(result.model.objects.size(), 2u);
  EXPECT_FALSE(result.model.objects[1].visible);
  EXPECT_EQ(result.model.objects[1].drawnTriangles, 0);
  EXPECT_EQ(result.model.boundsMax, (Vec3{1, 1, 0}));
}

TEST(ModelObjects, BoundsAreZeroWhenNothingIsDrawn) {
  const ParseResult result =
      Parse(kHeader + ObjectChunk("hidden", "\tvisible 0\n", kTetraVertices, kTetraFaces));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.model.indices.empty());
  EXPECT_EQ(result.model.boundsMin, (Vec3{0, 0, 0}));
  EXPECT_EQ(result.model.boundsMax, (Vec3{0, 0, 0}));
}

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

// ---------------------------------------------------------------- bad input

struct BadCase {
  const char* name;
  std::string text;
  int line;
  const char* causePart;
};

std::string WithVertices(std::string_view vertexLines, std::string_view faceLines = "3 V(2 1 0)\n",
                         std::int64_t vertexCount = 3, std::int64_t faceCount = 1) {
  return kHeader + std::string("Material 1 {\n\t\"m\"\n}\nObject \"o\" {\n\tvertex ") +
         std::to_string(vertexCount) + " {\n" + std::string(vertexLines) + "\t}\n\tface " +
         std::to_string(faceCount) + " {\n" + std::string(faceLines) + "\t}\n}\nEof\n";
}

constexpr char kThreeVertices[] = "0 0 0\n1 0 0\n0 1 0\n";

// Lines: 1-2 header, 3-5 Material, 6 Object, 7 vertex, 8-10 vertices,
// 11 '}', 12 face, 13 first face line.
std::vector<BadCase> BadCases() {
  std::string nulInside = WithVertices(kThreeVertices);
  nulInside[nulInside.find("1 0 0")] = '\0';
  std::string longLine = OneTriangleModel();
  longLine.insert(std::string(kHeader).size(),
                  "Thumbnail {\n" + std::string(2 << 20, 'A') + "\n}\n");
  return {
      {"fewer vertices than declared", WithVertices(kThreeVertices, "3 V(2 1 0)\n", 5), 11,
       "vertex chunk holds 3 vertices, 5 declared"},
      {"more vertices than declared", WithVertices(kThreeVertices, "3 V(2 1 0)\n", 2), 10,
       "more vertices than the 2 declared"},
      {"count near 2^31", WithVertices(kThreeVertices, "3 V(2 1 0)\n", 2147483647), 11,
       "holds 3 vertices, 2147483647 declared"},
      {"count beyond 2^31", WithVertices(kThreeVertices, "3 V(2 1 0)\n", 3, 2147483648), 12,
       "the face count 2147483648 out of range"},
      {"fewer faces than declared", WithVertices(kThreeVertices, "3 V(2 1 0)\n", 3, 2147483647), 14,
       "face chunk holds 1 faces, 2147483647 declared"},
      {"vertex index past the end", WithVertices(kThreeVertices, "3 V(0 1 3)\n"), 13,
       "vertex index 3 out of range (3 vertices)"},
      {"negative vertex index", WithVertices(kThreeVertices, "3 V(0 -1 2)\n"), 13,
       "vertex index -1 out of range"},
      {"material index past the end", WithVertices(kThreeVertices, "3 V(2 1 0) M(1)\n"), 13,
       "material index 1 out of range (1 materials)"},
      {"material index below -1", WithVertices(kThreeVertices, "3 V(2 1 0) M(-2)\n"), 13,
       "material index -2 out of range"},
      {"word for a coordinate", WithVertices("0 0 0\n1 abc 0\n0 1 0\n"), 9,
       "expected a vertex coordinate, found 'abc'"},
      {"NaN coordinate", WithVertices("0 0 0\nnan 0 0\n0 1 0\n"), 9, "is not a finite number"},
      {"infinite coordinate", WithVertices("0 0 0\n1 0 -inf\n0 1 0\n"), 9,
       "is not a finite number"},
      {"coordinate beyond float", WithVertices("0 0 0\n1e39 0 0\n0 1 0\n"), 9,
       "a vertex coordinate out of range"},
      {"printed NaN", WithVertices("0 0 0\n1.#QNAN0 0 0\n0 1 0\n"), 9, "found '1.#QNAN0'"},
      {"missing coordinate", WithVertices("0 0 0\n1 0\n0 1 0\n"), 9,
       "expected a vertex coordinate, found end of line"},
      {"extra coordinate", WithVertices("0 0 0\n1 0 0 4\n0 1 0\n"), 9, "expected end of line"},
      {"one-point face", WithVertices(kThreeVertices, "1 V(0)\n"), 13,
       "face of 1 point(s) (expected at least 2)"},
      {"zero-point face", WithVertices(kThreeVertices, "0 V()\n"), 13, "face of 0 point(s)"},
      {"point count beyond the line", WithVertices(kThreeVertices, "2000000000 V(0 1 2)\n"), 13,
       "more than its line can hold"},
      {"fewer indices than points", WithVertices(kThreeVertices, "3 V(0 1)\n"), 13,
       "V(...) lists 2 values, expected 3"},
      {"more indices than points", WithVertices(kThreeVertices, "3 V(0 1 2 0)\n"), 13,
       "V(...) has more than 3 values for the face's points (expected ')', found '0')"},
      {"wrong number of UVs", WithVertices(kThreeVertices, "3 V(0 1 2) UV(0 0 1 1)\n"), 13,
       "UV(...) lists 4 values, expected 6"},
      {"colour beyond 32 bits", WithVertices(kThreeVertices, "3 V(0 1 2) COL(1 2 4294967296)\n"),
       13, "packed colour 4294967296 out of range"},
      {"face without V", WithVertices(kThreeVertices, "3 M(0)\n"), 13, "face without V(...)"},
      {"unclosed V", WithVertices(kThreeVertices, "3 V(0 1 2 M(0)\n"), 13,
       "expected ')', found 'M'"},
      {"V cut short", WithVertices(kThreeVertices, "3 V(0 1\n"), 13,
       "expected a vertex index or ')', found end of line"},
      {"unterminated object", kHeader + std::string("Object \"o\" {\n\tvertex 0 {\n\t}\n"), 5,
       "'Object' chunk opened at line 3 is not closed (expected '}')"},
      {"unterminated Scene", kHeader + std::string("Scene {\n\tdirlights 1 {\n\t}\n"), 5,
       "'Scene' chunk opened at line 3 is not closed"},
      {"unterminated vertex chunk",
       kHeader + std::string("Object \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n"), 5,
       "'vertex' chunk opened at line 4"},
      {"object without brace", kHeader + std::string("Object \"o\"\n}\n"), 3,
       "expected '{' to open the Object chunk"},
      {"unterminated name", kHeader + std::string("Object \"o {\n}\n"), 3, "unterminated string"},
      {"stray closing brace", kHeader + std::string("}\n"), 3, "unexpected '}' outside any chunk"},
      {"over-long line", longLine, 4, "line longer than 1 MiB"},
      {"NUL byte", nulInside, 9, "NUL byte"},
      {"wrong material count", kHeader + std::string("Material 2 {\n\t\"a\"\n}\n"), 5,
       "Material chunk holds 1 materials, 2 declared"},
      {"material value not a number", kHeader + std::string("Material 1 {\n\t\"a\" dif(high)\n}\n"),
       4, "expected a material value, found 'high'"},
      {"unclosed material attribute", kHeader + std::string("Material 1 {\n\t\"a\" uid(4\n}\n"), 4,
       "expected ')' to close 'uid'(...)"},
  };
}

TEST(ModelBadInput, FailsWithFileLineAndCause) {
  for (const BadCase& test : BadCases()) {
    SCOPED_TRACE(test.name);
    const ParseResult result = Parse(test.text);
    EXPECT_FALSE(result.ok);
    const std::string prefix = std::string(kFileName) + ":" + std::to_string(test.line) + ": ";
    EXPECT_EQ(result.error.rfind(prefix, 0), 0u) << result.error;
    EXPECT_NE(result.error.find(test.causePart), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
    EXPECT_TRUE(result.model.vertices.empty());
    EXPECT_EQ(result.model.counts.objects, 0);
  }
}

TEST(ModelBadInput, MissingFileNamesThePath) {
  Model model;
  std::string error;
  const std::string path = FIXTURES_DIR "/mqo/no_such_model.mqo";
  EXPECT_FALSE(LoadModelFile(path, &model, &error));
  EXPECT_EQ(error.rfind(path + ": cannot open", 0), 0u) << error;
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

// ---------------------------------------------------------------- corpus

struct CorpusCase {
  const char* file;
  int materials;
  int objects;
  int visible;
  int vertices;
  int faces;
  int triangles;
  int lines;
  int mirroredObjects;
};

// Counted independently of this loader (see the corpus README).
constexpr CorpusCase kCorpus[] = {
    {"lsbattle-Golem.mqo", 1, 2, 2, 383, 348, 556, 38, 0},
    {"lsbattle-Phoenix.mqo", 16, 2, 2, 892, 738, 1328, 0, 0},
    {"lsbattle-allosaurus.mqo", 1, 2, 2, 931, 750, 1265, 0, 1},
    {"lsbattle-cube.mqo", 1, 7, 7, 2646, 2400, 4800, 0, 0},
    {"lsbattle-medaka.mqo", 1, 3, 3, 255, 229, 458, 0, 1},
    {"vastspace-A10-cockpit.mqo", 7, 1, 1, 21, 28, 28, 0, 1},
    {"vastspace-TorusStation.mqo", 2, 1, 1, 24, 23, 42, 0, 1},
    {"vastspace-defender.mqo", 6, 8, 6, 374, 407, 670, 6, 0},
    {"vastspace-destroyer.mqo", 3, 2, 2, 120, 110, 190, 0, 1},
    {"vastspace-type90.mqo", 3, 5, 5, 171, 136, 231, 3, 0},
};

TEST(ModelCorpus, EveryFileLoadsWithTheCountsItHolds) {
  const std::filesystem::path folder = CORPUS_DIR "/mqo";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  std::set<std::string> listed;
  for (const CorpusCase& test : kCorpus) listed.insert(test.file);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_TRUE(listed.count(entry.path().filename().string()))
        << entry.path() << " has no expected counts";
  }

  for (const CorpusCase& test : kCorpus) {
    SCOPED_TRACE(test.file);
    Model model;
    std::string error;
    ASSERT_TRUE(LoadModelFile((folder / test.file).string(), &model, &error)) << error;
    const ModelCounts& counts = model.counts;
    EXPECT_EQ(counts.materials, test.materials);
    EXPECT_EQ(counts.objects, test.objects);
    EXPECT_EQ(counts.visibleObjects, test.visible);
    EXPECT_EQ(counts.vertices, test.vertices);
    EXPECT_EQ(counts.faces, test.faces);
    EXPECT_EQ(counts.triangles, test.triangles);
    EXPECT_EQ(counts.lines, test.lines);
    ExpectMeshConsistent(model);

    int visibleTriangles = 0;
    int mirrored = 0;
    for (const ModelObject& object : model.objects) {
      if (object.mirrorAxes != 0) ++mirrored;
      if (!object.visible) {
        EXPECT_EQ(object.drawnTriangles, 0);
        continue;
      }
      visibleTriangles += object.triangles;
      const int copies = 1 << std::popcount(static_cast<unsigned>(object.mirrorAxes));
      EXPECT_EQ(object.drawnTriangles, object.triangles * copies) << object.name;
    }
    EXPECT_EQ(mirrored, test.mirroredObjects);
    EXPECT_GE(counts.drawnTriangles, visibleTriangles);
    if (test.mirroredObjects > 0) {
      EXPECT_GT(counts.drawnTriangles, visibleTriangles);
    }
  }
}

}  // namespace
}  // namespace platform
