// Runs every screen check on the library this program is linked with, each
// between its own InitializeLibrary and ShutdownLibrary; prints one line a
// check ("pass NAME", or "fail NAME: what" for each fault) and exits 0 when
// all passed. The Wine tests run its Windows build on Direct3D 9.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "screen_checks.h"
#include "shadekit.h"

int main() {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(error) / "shadekit-screen-checks";
  std::filesystem::create_directories(folder, error);
  int failed = 0;
  for (const screen_checks::Check& check : screen_checks::AllChecks()) {
    screen_checks::Failures failures;
    if (InitializeLibrary() != 0) {
      failures.push_back("InitializeLibrary failed");
    } else {
      check.run(folder.string(), &failures);
      ShutdownLibrary();
    }
    for (const std::string& failure : failures) std::printf("fail %s: %s\n", check.name, failure.c_str());
    if (failures.empty()) std::printf("pass %s\n", check.name);
    failed += !failures.empty();
  }
  std::filesystem::remove_all(folder, error);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
