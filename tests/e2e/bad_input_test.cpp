// The real demo reading broken and hostile files in place of its own: one
// clear line on stderr naming the file, and the scene runs on to Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "bad_inputs.h"
#include "demo_session.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class BadAssetInTheDemo : public testing::TestWithParam<BadInput> {};

TEST_P(BadAssetInTheDemo, IsReportedOnceAndTheSceneRunsOn) {
  const BadInput& input = GetParam();
  const std::string file = AssetFileName(input.asset);
  DemoOptions options = WithEnvironment({{"SHADEKIT_CAPTURE_FRAMES", "3"}});
  if (input.shaderVersionCap) {
    options.environment["SHADEKIT_MAX_SHADER_VERSION"] = std::to_string(input.shaderVersionCap);
  }
  switch (input.form) {
    case FileForm::Missing: options.missingAssets = {file}; break;
    case FileForm::Directory: options.directoryAssets = {file}; break;
    case FileForm::Unreadable:
      options.unreadableAssets = {file};
      options.replacedAssets[file] = input.contents;
      break;
    case FileForm::Contents: options.replacedAssets[file] = input.contents; break;
  }
  DemoSession demo;
  std::string error;
  ASSERT_TRUE(demo.Start(options, &error)) << error;
  ASSERT_NE(demo.WaitForWindow(), 0u);
  ASSERT_TRUE(demo.WaitForCapture("frame-3.png", 20s)) << "the frame loop did not run";
  ASSERT_TRUE(demo.HoldKey("Escape"));
  const ChildOutcome outcome = demo.WaitForExit(5s);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
  EXPECT_NE(outcome.errors.find(file), std::string::npos) << outcome.errors;
  EXPECT_NE(Lowered(outcome.errors).find(Lowered(input.cause)), std::string::npos)
      << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAssetInTheDemo, testing::ValuesIn(BadInputs(BIN_DIR)),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
}  // namespace test_support
