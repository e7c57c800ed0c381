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

// Makes the initialised library's device lose what its screens hold, as a
// reset of a Direct3D 9 device does (the screen is one of them); false with
// the cause when it cannot.
using LoseDevice = bool (*)(int screen, std::string* error);

// Screens of two formats filled from images, the device made to lose them,
// then a present: each screen made again black (the selected one still
// selected), the images intact, drawing and presenting going on. The one
// line that reports the loss is for the caller to check.
void ScreensComeBackBlackAfterADeviceReset(const std::string& folder, LoseDevice loseDevice,
                                           Failures* failures);

}  // namespace screen_checks
