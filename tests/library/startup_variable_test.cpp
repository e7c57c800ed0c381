// The variables the GL driver sets for SDL's start alone: set only while it
// starts, never over the user's, and never where a bus started then would
// keep them.
#include "startup_variable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_environment.h"

namespace shadekit {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(StartupVariableTest, TheComposeTableIsEmptyOnlyWhileSdlStartsWhereNoBusIsLaunched) {
  const fs::path root =
      fs::temp_directory_path() / ("startup-variable-test-" + std::to_string(getpid()));
  fs::create_directories(root / "launcher");
  fs::create_directories(root / "runtime-with-bus");
  std::ofstream(root / "launcher" / "dbus-launch") << "#!/bin/sh\n";
  fs::permissions(root / "launcher" / "dbus-launch", fs::perms::owner_all);
  std::ofstream(root / "runtime-with-bus" / "bus") << "";
  const std::string launcher = (root / "launcher").string();
  const std::string runtime = (root / "runtime-with-bus").string();

  struct Case {
    const char* what;
    std::optional<std::string> users;  // XCOMPOSEFILE before the start
    std::optional<std::string> address, runtime, path;
    bool active;
  };
  const Case cases[] = {
      {"unset, a bus to connect to", std::nullopt, "unix:path=/nowhere", std::nullopt, launcher,
       true},
      {"unset, a per-user bus", std::nullopt, std::nullopt, runtime, launcher, true},
      {"the user's table", "/home/someone/.XCompose", "unix:path=/nowhere", std::nullopt, launcher,
       false},
      {"the user's empty value", "", "unix:path=/nowhere", std::nullopt, launcher, false},
      {"no bus, a launcher on PATH", std::nullopt, std::nullopt, std::nullopt, launcher, false},
      {"an address that launches", std::nullopt, "unix:path=/nowhere;autolaunch:", runtime,
       launcher, false},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnvironment environment;
    environment.Set("XCOMPOSEFILE", c.users ? c.users->c_str() : nullptr)
        .Set("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr)
        .Set("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr)
        .Set("PATH", c.path ? c.path->c_str() : nullptr);
    {
      const NoComposeTable noCompose;
      EXPECT_EQ(noCompose.Active(), c.active) << c.what;
      EXPECT_EQ(Variable("XCOMPOSEFILE"),
                c.active ? std::optional<std::string>("/dev/null") : c.users)
          << c.what;
    }
    EXPECT_EQ(Variable("XCOMPOSEFILE"), c.users) << c.what << ": not as before the start";
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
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
