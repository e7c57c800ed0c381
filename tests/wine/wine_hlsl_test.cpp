// The Windows package's shader-compiler.exe under Wine against this build's
// shader-compiler: the same sources, with the Windows spellings of the
// options, make the same bytecode and listing; a wrong source gives the same
// error line, and neither writes anything. (The compile calls of the library
// on Direct3D 9 are a screen check: wine_screens_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "child_process.h"
#include "virtual_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file's bytes as text; empty when it cannot be read.
std::string ReadAll(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  shadekit::ReadFileBytes(path.string(), 1u << 20, &bytes, &error);
  return std::string(bytes.begin(), bytes.end());
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class WineShaderCompiler : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.Start(&error)) << error;
    folder_ = MakeTemporaryDirectory();
    wine_ = {{"WINEPREFIX", WINE_TEST_PREFIX},
             {"WINEDEBUG", "-all"},
             {"WINEDLLOVERRIDES", "mscoree,mshtml="},
             {"DISPLAY", display_.Name()}};
  }
  void TearDown() override {
    RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, wine_);
    RemoveDirectory(folder_);
  }
  // Runs both compilers in the folder, the Windows one with the options
  // spelt /T, the Linux one with them spelt -T (the output and listing
  // names get "linux." and "windows." in front).
  struct Outcomes {
    ChildOutcome linux, windows;
  };
  Outcomes CompileWithBoth(const std::vector<std::string>& options, const std::string& input) {
    Outcomes outcomes;
    for (const bool windows : {false, true}) {
      const std::string prefix = windows ? "windows." : "linux.";
      std::vector<std::string> command =
          windows ? std::vector<std::string>{WINE_PROGRAM,
                                             std::string(WIN32_BIN_DIR) + "/shader-compiler.exe"}
                  : std::vector<std::string>{std::string(BIN_DIR) + "/shader-compiler"};
      for (const std::string& option : options)
        command.push_back(!windows && option[0] == '/' ? "-" + option.substr(1) : option);
      const char slash = windows ? '/' : '-';
      command.insert(command.end(),
                     {std::string(1, slash) + "Fc", prefix + "listing.txt",
                      std::string(1, slash) + (windows ? "Fo" : "o"), prefix + "out.bin", input});
      (windows ? outcomes.windows : outcomes.linux) =
          RunCommand(command, 120s, windows ? wine_ : EnvironmentChanges{}, folder_);
    }
    return outcomes;
  }
  VirtualDisplay display_;
  std::string folder_;
  EnvironmentChanges wine_;
};

TEST_F(WineShaderCompiler, WritesTheSameBytesAndListingAsTheLinuxTool) {
  // The demo's pair, as the build compiles it, beside the register header it includes.
  for (const fs::path& file : {fs::path(ASSETS_DIR) / "NormalMesh_DirPointLightVS.hlsl",
                               fs::path(ASSETS_DIR) / "NormalMesh_DirPointLightPS.hlsl",
                               fs::path(HEADER_DIR) / "shadekit.hlsli"})
    fs::copy_file(file, fs::path(folder_) / file.filename());
  std::ofstream(fs::path(folder_) / "common.hlsli")
      << "#define GAIN 2\nsampler2D image : register(s1);\n";
  std::ofstream(fs::path(folder_) / "textured.hlsl")
      << "#include \"common.hlsli\"\n"
         "float4x4 transform;\n"
         "float4 tint;\n"
         "float4 shade(float2 uv : TEXCOORD0) : COLOR {\n"
         "  float4 c = tex2D(image, uv) * tint * GAIN * LEVEL;\n"
         "  return mul(c, transform) + (c.x > 0.5 ? sin(c.y) : frac(c.z));\n"
         "}\n";
  const struct {
    std::vector<std::string> options;
    const char* input;
  } cases[] = {
      {{"/T", "vs_2_0"}, "NormalMesh_DirPointLightVS.hlsl"},
      {{"/Tvs_3_0"}, "NormalMesh_DirPointLightVS.hlsl"},
      {{"/T", "ps_2_0"}, "NormalMesh_DirPointLightPS.hlsl"},
      {{"/T", "ps_3_0"}, "NormalMesh_DirPointLightPS.hlsl"},
      {{"/T", "ps_2_0", "/E", "shade", "/D", "LEVEL=3", "/Zpr"}, "textured.hlsl"},
      {{"/T", "ps_3_0", "/Eshade", "/DLEVEL=0.5"}, "textured.hlsl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options[0]);
    const Outcomes outcomes = CompileWithBoth(c.options, c.input);
    for (const ChildOutcome* outcome : {&outcomes.linux, &outcomes.windows}) {
      EXPECT_TRUE(outcome->finished && outcome->exitStatus == 0) << outcome->errors;
      EXPECT_EQ(outcome->output + outcome->errors, "") << "nothing is printed on success";
    }
    const std::string bytes = ReadAll(fs::path(folder_) / "linux.out.bin");
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_TRUE(bytes == ReadAll(fs::path(folder_) / "windows.out.bin")) << "the bytecode differs";
    EXPECT_EQ(ReadAll(fs::path(folder_) / "linux.listing.txt"),
              WithoutCarriageReturns(ReadAll(fs::path(folder_) / "windows.listing.txt")));
  }
}

TEST_F(WineShaderCompiler, AWrongSourceGivesTheSameLineAndWritesNothing) {
  std::ofstream(fs::path(folder_) / "bad.hlsl") << "float4 main() : COLOR {\n"
                                                   "  float4 x = undefinedName;\n"
                                                   "  return x;\n"
                                                   "}\n";
  const Outcomes outcomes = CompileWithBoth({"/T", "ps_2_0"}, "bad.hlsl");
  for (const ChildOutcome* outcome : {&outcomes.linux, &outcomes.windows}) {
    EXPECT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->exitStatus, 1);
    EXPECT_EQ(outcome->output, "");
    EXPECT_EQ(WithoutCarriageReturns(outcome->errors),
              "bad.hlsl:2:14: error: undeclared identifier 'undefinedName'\n");
  }
  for (const char* written :
       {"linux.out.bin", "windows.out.bin", "linux.listing.txt", "windows.listing.txt"}) {
    EXPECT_FALSE(fs::exists(fs::path(folder_) / written)) << written;
  }
}

}  // namespace
}  // namespace test_support
