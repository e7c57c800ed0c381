// The screen checks (tests/screens/screen_checks.h) on Win32 + Direct3D 9:
// the Windows build's screen-checks.exe under Wine on a private Xvfb
// display, each of its checks held to the references the OpenGL tests meet.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "check_lines.h"
#include "child_process.h"
#include "screen_checks.h"
#include "virtual_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(WineScreens, EveryScreenCheckPassesOnDirect3D9) {
  VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  const EnvironmentChanges environment = {{"WINEPREFIX", WINE_TEST_PREFIX},
                                          {"WINEDEBUG", "-all"},
                                          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                          {"DISPLAY", display.Name()}};
  const ChildOutcome outcome = RunCommand(
      {WINE_PROGRAM, std::string(WIN32_BIN_DIR) + "/screen-checks.exe"}, 240s, environment,
      WIN32_BIN_DIR);
  RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, environment);
  ASSERT_TRUE(outcome.finished) << "screen-checks.exe did not finish: " << outcome.output;
  const std::set<std::string> passed = PassedChecks(outcome.output);
  // The same checks as this build's, each run to its end.
  for (const screen_checks::Check& check : screen_checks::AllChecks()) {
    EXPECT_TRUE(passed.count(check.name)) << check.name << " did not pass: " << outcome.output;
  }
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
}

}  // namespace
}  // namespace test_support
