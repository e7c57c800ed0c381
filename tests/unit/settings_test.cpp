#include "base/settings.h"

#include <gtest/gtest.h>

#include "base/diagnostics.h"
#include "scoped_environment.h"
#include "shadekit.h"

namespace shadekit {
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
  environment.Set("SHADEKIT_MAX_SHADER_VERSION", "0")
      .Set("SHADEKIT_VSYNC", "0")
      .Set("SHADEKIT_CAPTURE_FRAMES", "3,1")
      .Set("SHADEKIT_CAPTURE_DIR", "captures")
      .Set("SHADEKIT_SHADER_PROFILE", "glspirv");
  LibrarySettings settings = ReadLibrarySettings();
  EXPECT_EQ(settings.shaderProfile, "glspirv");
  ASSERT_TRUE(settings.maxShaderVersion.has_value());
  EXPECT_EQ(*settings.maxShaderVersion, 0);
  EXPECT_FALSE(settings.vsync);
  EXPECT_EQ(settings.captureFrames, (std::vector<int>{1, 3}));
  environment.Set("SHADEKIT_MAX_SHADER_VERSION", "two hundred")
      .Set("SHADEKIT_VSYNC", nullptr)
      .Set("SHADEKIT_SHADER_PROFILE", nullptr);
  settings = ReadLibrarySettings();
  EXPECT_EQ(settings.shaderProfile, "");
  EXPECT_FALSE(settings.maxShaderVersion.has_value());
  EXPECT_TRUE(settings.vsync);
}

// The settings' older spelling still works, says once that it is deprecated,
// names itself in its messages, and gives way to the new one.
TEST(Settings, OldSpellingIsReadWithOneDeprecationLine) {
  test_support::ScopedEnvironment environment;
  environment.Set("SHADEKIT_MAX_SHADER_VERSION", nullptr)
      .Set("PLATFORM_MAX_SHADER_VERSION", "250")
      .Set("SHADEKIT_VSYNC", "1")
      .Set("PLATFORM_VSYNC", "0")
      .Set("SHADEKIT_CAPTURE_FRAMES", nullptr)
      .Set("PLATFORM_CAPTURE_FRAMES", "x");
  testing::internal::CaptureStderr();
  const LibrarySettings first = ReadLibrarySettings();
  const LibrarySettings second = ReadLibrarySettings();
  FlushRepeatedFailures();
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.maxShaderVersion.has_value());
  EXPECT_EQ(*first.maxShaderVersion, kShaderVersion2);
  EXPECT_EQ(second.maxShaderVersion, first.maxShaderVersion);
  EXPECT_TRUE(first.vsync) << "SHADEKIT_VSYNC gives way to PLATFORM_VSYNC";
  EXPECT_EQ(
      lines,
      "PLATFORM_MAX_SHADER_VERSION: deprecated spelling, read as "
      "SHADEKIT_MAX_SHADER_VERSION\n"
      "PLATFORM_CAPTURE_FRAMES: deprecated spelling, read as SHADEKIT_CAPTURE_FRAMES\n"
      "PLATFORM_CAPTURE_FRAMES: x: expected frame numbers like 1,157, ignored\n"
      "PLATFORM_CAPTURE_FRAMES: x: expected frame numbers like 1,157, ignored (repeated 1 more "
      "time)\n");
}

TEST(Settings, VersionMacrosComeFromTheProjectVersion) {
  EXPECT_EQ(std::string(SHADEKIT_VERSION_STRING), std::to_string(SHADEKIT_VERSION_MAJOR) + "." +
                                                      std::to_string(SHADEKIT_VERSION_MINOR) + "." +
                                                      std::to_string(SHADEKIT_VERSION_PATCH));
  EXPECT_EQ(SHADEKIT_VERSION_NUMBER,
            SHADEKIT_VERSION_MAJOR * 10000 + SHADEKIT_VERSION_MINOR * 100 + SHADEKIT_VERSION_PATCH);
  EXPECT_EQ(std::string(SHADEKIT_VERSION_STRING), PROJECT_VERSION);
}

}  // namespace
}  // namespace shadekit
