// Loading from a file, which is read in pieces, must give what parsing the
// same text in memory gives: lines across piece boundaries, a NUL after Eof,
// and a last line without a line end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/model.h"

namespace shadekit {
namespace {

// A grid of quads large enough (several hundred KiB) that many lines cross
// the reader's piece boundaries.
std::string LargeModel() {
  constexpr int kSide = 120;
  std::string text = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  text += "Object \"grid\" {\r\n\tvertex " + std::to_string(kSide * kSide) + " {\r\n";
  for (int z = 0; z < kSide; ++z) {
    for (int x = 0; x < kSide; ++x) {
      text += "\t\t" + std::to_string(x) + ".1250 " + std::to_string((x * z) % 7) + ".5000 " +
              std::to_string(z) + ".0625\r\n";
    }
  }
  text += "\t}\r\n\tface " + std::to_string((kSide - 1) * (kSide - 1)) + " {\r\n";
  for (int z = 0; z + 1 < kSide; ++z) {
    for (int x = 0; x + 1 < kSide; ++x) {
      const int a = z * kSide + x;
      text += "\t\t4 V(" + std::to_string(a) + " " + std::to_string(a + 1) + " " +
              std::to_string(a + kSide + 1) + " " + std::to_string(a + kSide) +
              ") UV(0.0 0.0 1.0 0.0 1.0 1.0 0.0 1.0)\r\n";
    }
  }
  return text + "\t}\r\n}\r\nEof\r\n";
}

struct Outcome {
  bool loaded;
  std::string error;
  Model model;
};

Outcome FromFile(const std::string& text) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("model-file-" + std::to_string(getpid()) + ".mqo"))
          .string();
  std::ofstream(path, std::ios::binary) << text;
  Outcome outcome;
  outcome.loaded = LoadModelFile(path, &outcome.model, &outcome.error);
  std::filesystem::remove(path);
  // Compare causes only: the file's name differs from the in-memory one.
  if (const auto at = outcome.error.find(".mqo:"); at != std::string::npos)
    outcome.error.erase(0, at + 4);
  return outcome;
}

Outcome FromText(const std::string& text) {
  Outcome outcome;
  outcome.loaded = ParseModel(text, "memory.mqo", &outcome.model, &outcome.error);
  if (const auto at = outcome.error.find(".mqo:"); at != std::string::npos)
    outcome.error.erase(0, at + 4);
  return outcome;
}

TEST(ModelFiles, LoadAsTheSameTextParses) {
  const std::string large = LargeModel();
  ASSERT_GT(large.size(), 600u * 1024);
  std::string nulAfterEof = large + std::string(1, '\0') + "junk\r\n";
  std::string noFinalLineEnd = large.substr(0, large.size() - 2);
  std::string brokenLate = large;
  brokenLate.replace(large.rfind("0.0 1.0)"), 8, "0.0 x.0)");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"large", large},
               {"NUL after Eof", nulAfterEof},
               {"no line end after Eof", noFinalLineEnd},
               {"an error near the end", brokenLate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome file = FromFile(c.text);
    const Outcome memory = FromText(c.text);
    EXPECT_EQ(file.loaded, memory.loaded);
    EXPECT_EQ(file.error, memory.error);
    EXPECT_EQ(file.model.counts.vertices, memory.model.counts.vertices);
    EXPECT_EQ(file.model.counts.drawnTriangles, memory.model.counts.drawnTriangles);
    ASSERT_EQ(file.model.vertices.size(), memory.model.vertices.size());
    for (std::size_t i = 0; i < file.model.vertices.size(); ++i) {
      ASSERT_EQ(file.model.vertices[i].position, memory.model.vertices[i].position) << i;
    }
    EXPECT_EQ(file.model.indices, memory.model.indices);
  }
  EXPECT_TRUE(FromText(large).loaded);
  EXPECT_EQ(FromText(large).model.counts.faces, 119 * 119);
  EXPECT_FALSE(FromText(brokenLate).loaded);
}

}  // namespace
}  // namespace shadekit
