#include "base/settings.h"

#include <gtest/gtest.h>

#include "scoped_environment.h"

namespace platform {
namespace {

TEST(Settings, FrameLists) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<int> frames;
  };
  const Case cases[] = {
      {"1,157", true, {1, 157}},  {"157,1,1", true, {1, 157}},
      {"42", true, {42}},         {"", false, {}},
      {"0", false, {}},           {"1,", false, {}},
      {",1", false, {}},          {"1,,2", false, {}},
      {"-3", false, {}},          {"1;2", false, {}},
      {"99999999999", false, {}}, {" 1", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> frames{7};
    EXPECT_EQ(ParseFrameList(c.text, &frames), c.valid) << c.text;
    if (c.valid)
      EXPECT_EQ(frames, c.frames) << c.text;
    else
      EXPECT_EQ(frames, std::vector<int>{7}) << "changed on failure: " << c.text;
  }
}

TEST(Settings, ShaderVersionCapVsyncAndProfileFromTheEnvironment) {
  test_support::ScopedEnvironment environment;
  environment.Set("PLATFORM_MAX_SHADER_VERSION", "0")
      .Set("PLATFORM_VSYNC", "0")
      .Set("PLATFORM_CAPTURE_FRAMES", "3,1")
      .Set("PLATFORM_CAPTURE_DIR", "captures")
      .Set("PLATFORM_SHADER_PROFILE", "glspirv");
  LibrarySettings settings = ReadLibrarySettings();
  EXPECT_EQ(settings.shaderProfile, "glspirv");
  ASSERT_TRUE(settings.maxShaderVersion.has_value());
  EXPECT_EQ(*settings.maxShaderVersion, 0);
  EXPECT_FALSE(settings.vsync);
  EXPECT_EQ(settings.captureFrames, (std::vector<int>{1, 3}));
  environment.Set("PLATFORM_MAX_SHADER_VERSION", "two hundred")
      .Set("PLATFORM_VSYNC", nullptr)
      .Set("PLATFORM_SHADER_PROFILE", nullptr);
  settings = ReadLibrarySettings();
  EXPECT_EQ(settings.shaderProfile, "");
  EXPECT_FALSE(settings.maxShaderVersion.has_value());
  EXPECT_TRUE(settings.vsync);
}

}  // namespace
}  // namespace platform
