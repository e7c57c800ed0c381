// Frames of textured, alpha-planed, blended models, through the built-in
// shaders and through a user pair sampling s0 and s1, allocate nothing with
// operator new once warmed up, as the demo's frames do in the soak.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "shadekit.h"
#include "shader/shader_assembly.h"
#include "virtual_display.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWarmUpFrames = 30;
constexpr int kCountedFrames = 200;

// The fixture images, through a link in the model's folder: a model names
// nothing outside its own folder.
std::string Image(const char* name) { return std::string("images/") + name; }

// Two quads: an opaque textured one behind a blended one whose texture has
// an alpha plane and whose material has a bump image.
std::string TexturedModel() {
  return "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
         "\t\"opaque\" col(1 1 1 1) dif(0.8) amb(0.6) emi(0) spc(0.5) power(5) tex(\"" +
         Image("rgb.png") +
         "\")\n"
         "\t\"blended\" col(1 1 1 0.5) dif(0.8) amb(0.6) emi(0) spc(0) power(5) tex(\"" +
         Image("rgba.png") + "\") aplane(\"" + Image("grey.png") + "\") bump(\"" +
         Image("paletted.png") +
         "\")\n}\n"
         "Object \"quads\" {\n\tvertex 8 {\n"
         "\t\t100 100 50\n\t\t500 100 50\n\t\t500 400 50\n\t\t100 400 50\n"
         "\t\t200 150 0\n\t\t400 150 0\n\t\t400 350 0\n\t\t200 350 0\n\t}\n"
         "\tface 2 {\n"
         "\t\t4 V(3 2 1 0) M(0) UV(0 1 1 1 1 0 0 0) COL(4280303808 4280303808 4280303808 "
         "4280303808)\n"
         "\t\t4 V(7 6 5 4) M(1) UV(0 1 1 1 1 0 0 0)\n\t}\n}\nEof\n";
}

std::string WriteAssembled(const fs::path& path, const std::string& source) {
  std::vector<std::uint8_t> bytes;
  std::vector<shadekit::AssemblyError> errors;
  EXPECT_TRUE(shadekit::AssembleShader("test", source, &bytes, &errors))
      << (errors.empty() ? "" : errors.front().message);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

TEST(TexturedFrames, AllocateNothingAfterTheWarmUp) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  setenv("DISPLAY", display.Name().c_str(), 1);
  setenv("SHADEKIT_VSYNC", "0", 1);
  const fs::path scratch =
      fs::path(testing::TempDir()) / ("textured-frames-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::ofstream(scratch / "quads.mqo") << TexturedModel();
  fs::create_directory_symlink(fs::path(FIXTURES_DIR) / "images", scratch / "images");

  ASSERT_EQ(InitializeLibrary(), 0);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  const Handle model = LoadModel((scratch / "quads.mqo").string().c_str());
  ASSERT_GE(model, 0);
  const std::string corpusModel = std::string(CORPUS_DIR) + "/textured/vastspace-destroyer.mqo";
  const Handle destroyer = fs::exists(corpusModel) ? LoadModel(corpusModel.c_str()) : -1;
  const Handle vertexShader = LoadVertexShader(
      WriteAssembled(scratch / "uv.vso",
                     "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n")
          .c_str());
  const Handle pixelShader = LoadPixelShader(
      WriteAssembled(scratch / "both.pso",
                     "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\n"
                     "mul r0, r0, r1\nmov oC0, r0\n")
          .c_str());
  ASSERT_GE(vertexShader, 0);
  ASSERT_GE(pixelShader, 0);
  ASSERT_EQ(SelectVertexShader(vertexShader), 0);
  ASSERT_EQ(SelectPixelShader(pixelShader), 0);

  // Every other frame through the user pair, so both paths stay warm.
  const auto frame = [&](int number) {
    UseUserShadersForModels(number % 2 == 1);
    ClearDrawTarget();
    DrawModel(model);
    if (destroyer >= 0) DrawModel(destroyer);
    PresentBackBuffer();
  };
  EXPECT_EQ(soak::AllocationsOfFrames(frame, kWarmUpFrames, kCountedFrames), 0u) << "operator new calls in " << kCountedFrames << " frames";
  EXPECT_EQ(ShutdownLibrary(), 0);
  fs::remove_all(scratch);
}

}  // namespace
