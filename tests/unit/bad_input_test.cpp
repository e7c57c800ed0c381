// The loaders on the same broken files the demo is given in the end-to-end
// tests: each refused with the file, the line where there is one, and the cause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "bad_inputs.h"
#include "model/model.h"
#include "shader/shader_bytecode.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class BadAssetInTheLoader : public testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("bad-input-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(directory_, fs::perms::all, ignored);
    fs::remove_all(directory_, ignored);
  }
  fs::path directory_;
};

TEST_P(BadAssetInTheLoader, RefusesWithTheFileAndTheCause) {
  const BadInput& input = GetParam();
  const std::string path = (directory_ / AssetFileName(input.asset)).string();
  switch (input.form) {
    case FileForm::Missing: break;
    case FileForm::Directory: fs::create_directory(path); break;
    case FileForm::Unreadable:
      if (geteuid() == 0) GTEST_SKIP() << "root reads any file; the demo test reads it as nobody";
      std::ofstream(path, std::ios::binary) << input.contents;
      fs::permissions(path, fs::perms::none);
      break;
    case FileForm::Contents: std::ofstream(path, std::ios::binary) << input.contents; break;
  }
  std::string error;
  bool loaded = false;
  if (input.asset == AssetKind::Model) {
    shadekit::Model model;
    loaded = shadekit::LoadModelFile(path, &model, &error);
  } else {
    const auto kind = input.asset == AssetKind::VertexShader ? shadekit::ShaderKind::Vertex
                                                             : shadekit::ShaderKind::Pixel;
    shadekit::ShaderInfo info;
    loaded = shadekit::LoadShaderFile(
        path, kind, input.shaderVersionCap ? input.shaderVersionCap : 300, nullptr, &info, &error);
  }
  ASSERT_FALSE(loaded);
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  EXPECT_EQ(error.rfind(path, 0), 0u) << "starts with the file: " << error;
  EXPECT_NE(Lowered(error).find(Lowered(input.cause)), std::string::npos) << error;
  if (input.asset == AssetKind::Model && input.form == FileForm::Contents) {
    EXPECT_TRUE(std::regex_search(error, std::regex("\\.mqo:[0-9]+: ")))
        << "a line number: " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAssetInTheLoader, testing::ValuesIn(BadInputs(BIN_DIR)),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ModelNames, InvalidShiftJisInNamesIsKeptAsBytes) {
  const std::string text =
      "Metasequoia Document\r\nFormat Text Ver 1.0\r\n"
      "Material 1 {\r\n\t\"\x81\xFF\x83\" col(1 1 1 1)\r\n}\r\n"
      "Object \"\xFD\xFE\x82\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";
  shadekit::Model model;
  std::string error;
  ASSERT_TRUE(shadekit::ParseModel(text, "names.mqo", &model, &error)) << error;
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "\x81\xFF\x83");
  EXPECT_EQ(model.counts.drawnTriangles, 1);
}

}  // namespace
}  // namespace test_support
