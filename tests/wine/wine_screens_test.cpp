// The screen checks (tests/screens/screen_checks.h) on Win32 + Direct3D 9:
// the Windows build's screen-checks.exe under Wine on a private Xvfb
// display, each of its checks held to the references the OpenGL tests meet.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "check_lines.h"
#include "child_process.h"
#include "screen_checks.h"
#include "virtual_display.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// screen-checks.exe with the arguments under Wine on a display of its own.
ChildOutcome RunScreenChecks(std::vector<std::string> arguments, std::chrono::seconds limit) {
  VirtualDisplay display;
  std::string error;
  if (!display.Start(&error)) {
    ADD_FAILURE() << error;
    return {};
  }
  const EnvironmentChanges environment = {{"WINEPREFIX", WINE_TEST_PREFIX},
                                          {"WINEDEBUG", "-all"},
                                          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                          {"DISPLAY", display.Name()}};
  arguments.insert(arguments.begin(),
                   {WINE_PROGRAM, std::string(WIN32_BIN_DIR) + "/screen-checks.exe"});
  const ChildOutcome outcome = RunCommand(arguments, limit, environment, WIN32_BIN_DIR);
  RunCommand({WINESERVER_PROGRAM, "-k"}, 20s, environment);
  return outcome;
}

TEST(WineScreens, EveryScreenCheckPassesOnDirect3D9) {
  const ChildOutcome outcome = RunScreenChecks({}, 240s);
  ASSERT_TRUE(outcome.finished) << "screen-checks.exe did not finish: " << outcome.output;
  const std::set<std::string> passed = PassedChecks(outcome.output);
  // The same checks as this build's, each run to its end.
  for (const screen_checks::Check& check : screen_checks::AllChecks()) {
    EXPECT_TRUE(passed.count(check.name)) << check.name << " did not pass: " << outcome.output;
  }
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
}

// Wine never loses a windowed device by itself: screen-checks.exe refuses
// it a Reset while screens hold device memory, which leaves the device lost
// as Direct3D 9 leaves it, and the library's next present recovers it.
TEST(WineScreens, ADeviceResetRemakesScreensBlackInOneLineAndKeepsImages) {
  const ChildOutcome outcome = RunScreenChecks({"device-reset"}, 120s);
  ASSERT_TRUE(outcome.finished) << "screen-checks.exe did not finish: " << outcome.output;
  EXPECT_NE(outcome.output.find("pass ScreensComeBackBlackAfterADeviceReset"), std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
  // Both screens lost and made again, said once; nothing else.
  std::string errors = outcome.errors;
  std::erase(errors, '\r');
  EXPECT_EQ(errors,
            "Direct3D 9: the device was reset and lost what 2 screens held: 2 made "
            "again, black\n");
}

}  // namespace
}  // namespace test_support
