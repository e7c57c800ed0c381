// When the GL driver lets SDL skip its session bus lookup: only where libdbus
// could find no bus and would fork to run a dbus-launch that is not there.
#include "session_bus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

class SessionBusTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-launch", X_OK) == 0) {
      GTEST_SKIP() << "/usr/bin/dbus-launch is installed: libdbus can always look for a bus here";
    }
    root_ = fs::temp_directory_path() / ("session-bus-test-" + std::to_string(getpid()));
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "launcher");
    fs::create_directories(root_ / "plain-file");
    fs::create_directories(root_ / "runtime-with-bus");
    fs::create_directories(root_ / "runtime-without-bus");
    std::ofstream(root_ / "launcher" / "dbus-launch") << "#!/bin/sh\n";
    fs::permissions(root_ / "launcher" / "dbus-launch", fs::perms::owner_all);
    std::ofstream(root_ / "plain-file" / "dbus-launch") << "not a program\n";
    fs::permissions(root_ / "plain-file" / "dbus-launch", fs::perms::owner_read);
    std::ofstream(root_ / "runtime-with-bus" / "bus") << "";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  std::string In(const std::string& folder) const { return (root_ / folder).string(); }

  fs::path root_;
};

TEST_F(SessionBusTest, SkippedOnlyWhereLibdbusCouldFindNoBusAndNoLauncher) {
  struct Case {
    const char* what;
    std::optional<std::string> address, runtime, path;
    bool canOnlyFail;
  };
  const Case cases[] = {
      {"nothing to find", std::nullopt, In("runtime-without-bus"), In("empty"), true},
      {"no XDG_RUNTIME_DIR", std::nullopt, std::nullopt, In("empty"), true},
      {"a launcher on PATH", std::nullopt, std::nullopt, In("empty") + ":" + In("launcher"), false},
      {"a launcher in the working directory (empty PATH entry)", std::nullopt, std::nullopt,
       In("empty") + ":", false},
      {"a dbus-launch that cannot be run", std::nullopt, std::nullopt, In("plain-file"), true},
      {"a per-user bus", std::nullopt, In("runtime-with-bus"), In("empty"), false},
      {"the user's address", std::string("unix:path=/nowhere"), std::nullopt, In("empty"), false},
      {"the user's empty address", std::string(""), std::nullopt, In("empty"), false},
  };
  const fs::path working = fs::current_path();
  fs::current_path(root_ / "launcher");  // for the empty PATH entry
  for (const Case& c : cases) {
    test_support::ScopedEnvironment environment;
    environment.Set("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr)
        .Set("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr)
        .Set("PATH", c.path ? c.path->c_str() : nullptr);
    EXPECT_EQ(SessionBusCanOnlyFail(), c.canOnlyFail) << c.what;
  }
  fs::current_path(working);
}

TEST_F(SessionBusTest, TheAddressIsSetOnlyWhileSdlStartsAndTheUsersIsLeftAlone) {
  test_support::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", nullptr).Set("PATH", In("empty").c_str());
  environment.Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  {
    const NoSessionBusLookup noLookup;
    EXPECT_TRUE(noLookup.Active());
    const char* during = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(during, nullptr);
    EXPECT_STREQ(during, "disabled:");
  }
  EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "left set after the start";

  environment.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
  {
    const NoSessionBusLookup noLookup;
    EXPECT_FALSE(noLookup.Active());
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
  }
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
}

}  // namespace
}  // namespace shadekit
