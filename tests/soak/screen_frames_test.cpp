// Frames drawn through screens, full-screen passes and batched 2D draws
// allocate nothing with operator new once warmed up, as the demo's frames do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "shader/shader_assembly.h"
#include "shadekit.h"
#include "virtual_display.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWarmUpFrames = 30;
constexpr int kCountedFrames = 200;

Handle AssembledPixelShader(const fs::path& path, const std::string& source) {
  std::vector<std::uint8_t> bytes;
  std::vector<shadekit::AssemblyError> errors;
  EXPECT_TRUE(shadekit::AssembleShader("test", source, &bytes, &errors))
      << (errors.empty() ? "" : errors.front().message);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return LoadPixelShader(path.string().c_str());
}

TEST(ScreenFrames, AllocateNothingAfterTheWarmUp) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  setenv("DISPLAY", display.Name().c_str(), 1);
  setenv("SHADEKIT_VSYNC", "0", 1);
  const fs::path scratch =
      fs::path(testing::TempDir()) / ("screen-frames-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::ofstream(scratch / "square.mqo")
      << "Metasequoia Document\nFormat Text Ver 1.0\n\nObject \"square\" {\n\tvertex 4 {\n"
         "\t\t100 100 0\n\t\t500 100 0\n\t\t500 400 0\n\t\t100 400 0\n\t}\n"
         "\tface 2 {\n\t\t3 V(0 2 1)\n\t\t3 V(0 3 2)\n\t}\n}\nEof\n";

  ASSERT_EQ(InitializeLibrary(), 0);
  const Handle model = LoadModel((scratch / "square.mqo").string().c_str());
  const Handle copy = AssembledPixelShader(
      scratch / "copy.pso", "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n");
  const Handle add = AssembledPixelShader(
      scratch / "add.pso",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\n"
      "mad r0, r1, c0.x, r0\nmov oC0, r0\n");
  const Handle scene = MakeScreen(640, 480, kScreenFormatRgba16F);
  const Handle half = MakeScreen(320, 240, kScreenFormatRgba16F);
  const unsigned char texels[32 * 32 * 4] = {255, 255, 255, 255};
  const Handle sprite = CreateImage(32, 32, kScreenFormatRgba8, texels);
  ASSERT_GE(model, 0);
  ASSERT_GE(copy, 0);
  ASSERT_GE(add, 0);
  ASSERT_GE(scene, 0);
  ASSERT_GE(half, 0);
  ASSERT_GE(sprite, 0);

  const float strength[4] = {0.5f, 0, 0, 0};
  const auto frame = [&](int number) {
    SelectDrawTarget(scene);
    ClearDrawTarget();
    DrawModel(model);
    SelectDrawTarget(half);
    SetShaderTexture(0, scene);
    DrawScreenQuad(copy);
    SelectDrawTarget(kDrawTargetBack);
    SetShaderTexture(1, half);
    SetPixelShaderConstants(0, strength, 1);
    DrawScreenQuad(add);
    SetShaderTexture(1, -1);
    for (int i = 0; i < 500; ++i) DrawImage((i * 37 + number) % 600, (i * 11) % 440, sprite, true);
    DrawImageRotated(320, 240, 2, static_cast<float>(number) * 0.1f, half, true);
    PresentBackBuffer();
  };
  EXPECT_EQ(soak::AllocationsOfFrames(frame, kWarmUpFrames, kCountedFrames), 0u) << "operator new calls in " << kCountedFrames << " frames";
  EXPECT_EQ(ShutdownLibrary(), 0);
  fs::remove_all(scratch);
}

}  // namespace
