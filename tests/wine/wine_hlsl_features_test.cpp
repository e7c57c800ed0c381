// The HLSL compiler's feature table and model pairs (tests/hlsl/features)
// compiled here once and drawn from the same bytecode by the Windows build's
// hlsl-feature-checks.exe on Direct3D 9 under Wine and by this build's
// hlsl-feature-checks on OpenGL: every check meets its hand-worked values on
// both, and the two backends' pictures agree within 4/255 on at least 99 %
// of their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "check_lines.h"
#include "child_process.h"
#include "feature_drawing.h"
#include "feature_shaders.h"
#include "virtual_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Runs the checks on a display of their own; every one must pass.
void RunChecks(const std::string& backend, const std::vector<std::string>& command,
               EnvironmentChanges environment, const std::string& folder) {
  SCOPED_TRACE(backend);
  VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  environment["DISPLAY"] = display.Name();
  environment["SHADEKIT_VSYNC"] = "0";
  const ChildOutcome outcome = RunCommand(command, 240s, environment, folder);
  if (environment.count("WINEPREFIX")) RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, environment);
  ASSERT_TRUE(outcome.finished) << command[0] << " did not finish: " << outcome.output;
  const std::set<std::string> passed = PassedChecks(outcome.output);
  for (const feature_drawing::Check& check : feature_drawing::AllChecks())
    EXPECT_TRUE(passed.count(check.name)) << check.name << " did not pass: " << outcome.output;
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
}

TEST(WineHlslFeatures, DrawTheHandWorkedValuesAndTheOpenGlPicturesOnDirect3D9) {
  const std::string shaders = MakeTemporaryDirectory();
  const std::string gl = MakeTemporaryDirectory();
  const std::string d3d = MakeTemporaryDirectory();
  std::string error;
  ASSERT_TRUE(feature_shaders::CompileAll(shaders, ASSETS_DIR, HEADER_DIR, &error))
      << error;
  RunChecks("OpenGL", {std::string(BIN_DIR) + "/hlsl-feature-checks", shaders, gl}, {}, BIN_DIR);
  RunChecks("Direct3D 9",
            {WINE_PROGRAM, std::string(WIN32_BIN_DIR) + "/hlsl-feature-checks.exe", "Z:" + shaders, "Z:" + d3d},
            {{"WINEPREFIX", WINE_TEST_PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}},
            WIN32_BIN_DIR);
  for (const std::string& name : feature_drawing::PictureNames()) {
    SCOPED_TRACE(name);
    feature_drawing::Picture p, q;
    ASSERT_TRUE(feature_drawing::ReadPicture(gl + "/" + name, &p));
    ASSERT_TRUE(feature_drawing::ReadPicture(d3d + "/" + name, &q));
    ASSERT_EQ(p.width, q.width);
    ASSERT_EQ(p.height, q.height);
    int apart = 0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      float most = 0;
      for (std::size_t c = 0; c < 4; ++c) most = std::max(most, std::fabs(p.rgba[i + c] - q.rgba[i + c]));
      apart += most > 4.0f / 255;
    }
    EXPECT_LE(apart * 100, p.width * p.height) << apart << " pixels more than 4/255 apart";
  }
  RemoveDirectory(shaders);
  RemoveDirectory(gl);
  RemoveDirectory(d3d);
}

}  // namespace
}  // namespace test_support
