// A private Xvfb server for one test, so tests running side by side never
// share keyboard focus or windows.
#pragma once

#include <string>

#include "child_process.h"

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

}  // namespace test_support
