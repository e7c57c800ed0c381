// Inputs that once broke a reader of untrusted bytes, kept one file each in
// tests/fixtures/fuzz-regressions/KIND/, go through the very checks the
// fuzzers run (fuzz/input_checks.h): no crash or sanitizer report, and
// either a sound result or a clean error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/input_checks.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the check of each kind of input says about one saved input: empty
// when every property held.
std::string CheckSavedInput(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
  if (kind == "model") return input_checks::CheckModelInput(bytes);
  if (kind == "shader") return input_checks::CheckShaderInput(bytes);
  if (kind == "image") return input_checks::CheckImageInput(bytes);
  if (kind == "assembler") return input_checks::CheckAssemblyInput(bytes);
  if (kind == "utf8") return input_checks::CheckUtf8Input(bytes);
  if (kind == "settings") return input_checks::CheckSettingsInput(bytes);
  if (kind == "model-file") return input_checks::CheckModelFileInput(bytes);
  if (kind == "texture-name") return input_checks::CheckTextureNameInput(bytes);
  if (kind == "text") {
    static shadekit::TextRasterizer rasterizer;
    static std::string openError;
    static const bool opened = rasterizer.Open(&openError);
    if (!opened) return "no default font: " + openError;
    return input_checks::CheckTextInput(bytes, rasterizer);
  }
  return "no check for inputs of kind '" + kind + "'";
}

// One folder per kind (model, shader, text, image, assembler, utf8,
// settings, model-file, texture-name), one file per input.
TEST(FuzzRegressions, EverySavedInputIsReadSoundlyOrRefusedCleanly) {
  const fs::path root = fs::path(FIXTURES_DIR) / "fuzz-regressions";
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  ASSERT_FALSE(inputs.empty()) << "no saved inputs under " << root;
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    const std::string kind = input.parent_path().filename().string();
    EXPECT_EQ(CheckSavedInput(kind, ReadBytes(input)), "")
        << kind << "/" << input.filename().string();
  }
}

}  // namespace
