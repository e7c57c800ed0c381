// Checks of screens, images, samplers and passes through the public header,
// with CPU references, run by the OpenGL tests in their process and built
// for Windows, where the Wine tests run them on Direct3D 9: one source, so
// both backends are held to the same pixels.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace screen_checks {

// What a check found wrong, one line each; empty when it passed.
using Failures = std::vector<std::string>;

struct Check {
  const char* name;
  // Runs on the initialised library with the files in folder (a writable
  // temporary folder the checks may put files in).
  void (*run)(const std::string& folder, Failures* failures);
};

std::span<const Check> AllChecks();

}  // namespace screen_checks
