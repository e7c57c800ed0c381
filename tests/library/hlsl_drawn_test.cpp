// The compiler's whole feature table drawn on OpenGL, read back against
// values worked out by hand (a pass compiled by the library itself, with its
// uniforms found by name, is a screen check, run on both backends).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feature_drawing.h"
#include "feature_shaders.h"
#include "library_fixture.h"

namespace {

// The compiler's feature table and the model pairs drawn on OpenGL (the Wine
// tests run the same checks on Direct3D 9): the shaders compiled once for
// the suite into a folder, as the Windows build is handed them.
class FeatureDrawings : public Library, public testing::WithParamInterface<feature_drawing::Check> {
 protected:
  static void SetUpTestSuite() {
    Library::SetUpTestSuite();
    shaders_ = test_support::MakeTemporaryDirectory();
    std::string error;
    compiled_ = feature_shaders::CompileAll(shaders_, ASSETS_DIR, HEADER_DIR, &error);
    ASSERT_TRUE(compiled_) << error;
  }
  static void TearDownTestSuite() {
    test_support::RemoveDirectory(shaders_);
    Library::TearDownTestSuite();
  }
  static inline std::string shaders_;
  static inline bool compiled_ = false;
};

TEST_P(FeatureDrawings, MatchTheHandWorkedValues) {
  ASSERT_TRUE(compiled_);
  const std::string pictures = test_support::MakeTemporaryDirectory();
  feature_drawing::Failures failures;
  GetParam().run(shaders_, pictures, &failures);
  test_support::RemoveDirectory(pictures);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Hlsl, FeatureDrawings, testing::ValuesIn(feature_drawing::AllChecks()),
                         [](const auto& check) { return check.param.name; });

}  // namespace
