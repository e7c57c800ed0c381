// The installed package as a user meets it: the documents and example shaders
// under share/doc/shadekit/, and the demo started from a folder that does not
// hold its files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_session.h"
#include "png_image.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = test_support::MakeTemporaryDirectory();
    const auto installed = test_support::RunCommand(
        {"cmake", "--install", PROJECT_BUILD_DIR, "--prefix", work_ + "/prefix"}, 2min);
    ASSERT_TRUE(installed.finished && installed.exitStatus == 0) << installed.errors;
  }
  static void TearDownTestSuite() { test_support::RemoveDirectory(work_); }
  static fs::path Prefix() { return fs::path(work_) / "prefix"; }

  // Frame 30 of a demo started in a folder holding those of its files.
  static bool DemoFrame(const std::string& binDirectory, const std::vector<std::string>& assets,
                        test_support::Image* frame, std::string* errors) {
    test_support::DemoOptions options;
    options.binDirectory = binDirectory;
    options.assets = {};
    for (const std::string& name : assets) options.copiedFiles[name] = BIN_DIR "/" + name;
    options.environment = {{"SHADEKIT_CAPTURE_FRAMES", "30"}};
    test_support::DemoSession session;
    if (!session.Start(options, errors)) return false;
    const bool captured = session.WaitForCapture("frame-30.png", 30s);
    session.HoldKey("Escape");
    const auto outcome = session.WaitForExit(15s);
    *errors += outcome.errors;
    if (!captured || !outcome.finished || outcome.exitStatus != 0) return false;
    *frame = test_support::ReadPngImage(session.CapturePath("frame-30.png"));
    return frame->width > 0;
  }

  static std::string work_;
};
std::string Installed::work_;

// The example shaders are HLSL on the installed register header: each
// compiles with the installed compiler and the installed include folder.
TEST_F(Installed, TheGuideTheRegistersPageAndExampleShadersThatCompile) {
  const fs::path docs = Prefix() / "share/doc/shadekit";
  for (const char* page : {"guide.md", "shader-constants.md"}) {
    EXPECT_EQ(ReadAll(docs / page), ReadAll(fs::path(SOURCE_DIR) / "docs" / page)) << page;
  }
  int shaders = 0;
  for (const auto& entry : fs::directory_iterator(docs / "shaders")) {
    // NormalMesh_DirPointLightVS.hlsl, builtin_model_vs.hlsl: vertex shaders.
    const std::string stem = entry.path().stem().string();
    const bool vertex = stem.ends_with("VS") || stem.ends_with("_vs");
    const auto compiled = test_support::RunCommand(
        {(Prefix() / "bin/shader-compiler").string(), "-T", vertex ? "vs_2_0" : "ps_2_0", "-I",
         (Prefix() / "include").string(), "-o", work_ + "/" + stem + ".bin", entry.path().string()},
        1min);
    EXPECT_EQ(compiled.exitStatus, 0) << entry.path() << ": " << compiled.errors;
    EXPECT_EQ(compiled.errors, "") << entry.path();
    ++shaders;
  }
  EXPECT_EQ(shaders, 4) << "the demo's pair and the built-in pair";
}

TEST_F(Installed, TheDemoStartedElsewhereFindsItsFilesInTheInstalledData) {
  test_support::Image installed, built;
  std::string errors;
  ASSERT_TRUE(DemoFrame((Prefix() / "bin").string(), {}, &installed, &errors)) << errors;
  EXPECT_EQ(errors, "") << "a file was not found";
  // The build's own, in a folder with its files.
  ASSERT_TRUE(DemoFrame(BIN_DIR, test_support::kDemoAssets, &built, &errors)) << errors;
  EXPECT_EQ(errors, "");
  ASSERT_EQ(installed.rgb.size(), built.rgb.size());
  EXPECT_TRUE(installed.rgb == built.rgb) << "the installed demo drew another frame 30";
  // A folder with some of the files is the user's: the rest are reported missing.
  test_support::Image partial;
  errors.clear();
  ASSERT_TRUE(DemoFrame((Prefix() / "bin").string(), {"NormalBox.mqo"}, &partial, &errors));
  EXPECT_NE(errors.find("LoadVertexShader: NormalMesh_DirPointLightVS.vso: cannot open"),
            std::string::npos)
      << errors;
  int lit = 0;
  for (std::size_t at = 0; at + 2 < installed.rgb.size(); at += 3) {
    lit += installed.rgb[at] + installed.rgb[at + 1] + installed.rgb[at + 2] > 30;
  }
  EXPECT_GT(lit, 20000) << "the boxes are not drawn";
}

}  // namespace
