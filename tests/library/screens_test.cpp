// The screen checks (tests/screens/screen_checks.h) on SDL2 + OpenGL: one
// test each, on the suite's Xvfb display. The Wine tests run the same
// checks on Direct3D 9.
#include <gtest/gtest.h>

#include <string>

#include "library_fixture.h"
#include "screen_checks.h"

namespace {

class Screens : public Library, public testing::WithParamInterface<screen_checks::Check> {};

TEST_P(Screens, MatchTheirReferences) {
  const std::string folder = test_support::MakeTemporaryDirectory();
  screen_checks::Failures failures;
  GetParam().run(folder, &failures);
  test_support::RemoveDirectory(folder);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Checks, Screens, testing::ValuesIn(screen_checks::AllChecks().begin(),
                                                            screen_checks::AllChecks().end()),
                         [](const auto& check) { return std::string(check.param.name); });

}  // namespace
