// The variables the GL driver sets for SDL's start alone: set only while it
// starts, and never over the user's.
#include "startup_variable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "scoped_environment.h"

namespace shadekit {
namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(StartupVariableTest, TheComposeTableIsEmptyOnlyWhileSdlStartsAndTheUsersIsLeftAlone) {
  struct Case {
    const char* what;
    std::optional<std::string> users;  // XCOMPOSEFILE before the start
    bool active;
    std::optional<std::string> during;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true, "/dev/null"},
      {"the user's table", "/home/someone/.XCompose", false, "/home/someone/.XCompose"},
      {"the user's empty value", "", false, ""},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnvironment environment;
    environment.Set("XCOMPOSEFILE", c.users ? c.users->c_str() : nullptr);
    {
      const NoComposeTable noCompose;
      EXPECT_EQ(noCompose.Active(), c.active) << c.what;
      EXPECT_EQ(Variable("XCOMPOSEFILE"), c.during) << c.what;
    }
    EXPECT_EQ(Variable("XCOMPOSEFILE"), c.users) << c.what << ": not as before the start";
  }
}

TEST(StartupVariableTest, NothingIsSetWhereItIsNotWanted) {
  test_support::ScopedEnvironment environment;
  environment.Set("SHADEKIT_STARTUP_VARIABLE_TEST", nullptr);
  {
    const StartupVariable variable("SHADEKIT_STARTUP_VARIABLE_TEST", "1", false);
    EXPECT_FALSE(variable.Active());
    EXPECT_EQ(Variable("SHADEKIT_STARTUP_VARIABLE_TEST"), std::nullopt);
  }
  EXPECT_EQ(Variable("SHADEKIT_STARTUP_VARIABLE_TEST"), std::nullopt);
}

}  // namespace
}  // namespace shadekit
