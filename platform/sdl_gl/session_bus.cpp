#include "session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace shadekit {

namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kLauncher[] = "dbus-launch";

bool Runnable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

bool LauncherOnPath() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  while (true) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    // An empty entry is the working directory, as execvp reads it.
    if (Runnable((folder.empty() ? std::string(".") : std::string(folder)) + "/" + kLauncher)) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    folders.remove_prefix(end + 1);
  }
}

bool RuntimeBusExists() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat bus {};
  return stat((std::string(runtime) + "/bus").c_str(), &bus) == 0;
}

bool LauncherExists() { return Runnable(std::string("/usr/bin/") + kLauncher) || LauncherOnPath(); }

}  // namespace

bool SessionBusCanOnlyFail() {
  if (std::getenv(kAddressVariable)) return false;
  return !RuntimeBusExists() && !LauncherExists();
}

bool SessionBusMayBeLaunched() {
  if (const char* address = std::getenv(kAddressVariable)) {
    // A list of addresses is tried in order; any of them may be the launch.
    return std::string_view(address).find("autolaunch:") != std::string_view::npos;
  }
  return !RuntimeBusExists() && LauncherExists();
}

// An address of no transport libdbus has: it refuses it without connecting
// or forking, as it refuses any address it cannot parse.
NoSessionBusLookup::NoSessionBusLookup()
    : variable_(kAddressVariable, "disabled:", SessionBusCanOnlyFail()) {}

}  // namespace shadekit
