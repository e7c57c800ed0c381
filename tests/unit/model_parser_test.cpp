// The Metasequoia parser: header, chunks, materials, numbers, faces, objects,
// the errors of bad input, and the corpus.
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
      // What follows a '}' on its line would be dropped unread.
      {"text after a closing brace", WithVertices("0 0 0\n1 0 0\n0 1 0\n\t} extra"), 11,
       "text after '}': 'extra"},
      {"a chunk closed by a lone CR",
       kHeader + std::string("Material 1 {\n\t\"m\"\n}\rObject \"o\" {\n\tvertex 0 {\n\t}\n}\n"), 5,
       "text after '}' past a carriage return (CR) that ends no line: 'Object"},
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
}  // namespace shadekit
