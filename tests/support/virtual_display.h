// A private Xvfb server for one test, so tests running side by side never
// share keyboard focus or windows.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "scoped_environment.h"

namespace test_support {

class VirtualDisplay {
 public:
  ~VirtualDisplay();
  // Starts Xvfb and waits until it accepts clients; false with a reason.
  bool Start(std::string* error);
  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }
  // Ends the server now, as if it crashed or was killed.
  void Kill();

 private:
  ChildProcess server_;
  std::string name_;
};

// A private display for a whole suite of tests that open windows in this
// process: DISPLAY names it while it runs and is put back after.
class SuiteDisplay {
 public:
  // Starts the server and points DISPLAY at it; false with a reason.
  bool Start(std::string* error);
  const std::string& Name() const { return display_.Name(); }
  // For the suite's other settings, put back with DISPLAY.
  ScopedEnvironment& Environment() { return environment_; }
  // Runs xdotool with these arguments on the display; true when it succeeded.
  bool Xdotool(std::vector<std::string> arguments) const;
  // This process's visible window as xdotool numbers it, once mapped; empty
  // when none came within ten seconds.
  std::string OwnWindow() const;

 private:
  VirtualDisplay display_;
  ScopedEnvironment environment_;  // put back before the server ends
};

}  // namespace test_support
