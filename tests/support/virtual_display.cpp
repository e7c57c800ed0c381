#include "virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace test_support {

VirtualDisplay::~VirtualDisplay() { Kill(); }

void VirtualDisplay::Kill() {
  if (server_.Pid() > 0) {
    kill(server_.Pid(), SIGTERM);
    server_.Wait(std::chrono::seconds(5));
  }
}

bool VirtualDisplay::Start(std::string* error) {
  // Xvfb prints the number of a free display on its standard output once it
  // is ready for clients (-displayfd 1).
  if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                      "-noreset"})) {
    *error = "Xvfb could not be started";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string number = server_.CurrentOutput();
    if (!number.empty() && number.back() == '\n') {
      name_ = ":" + number.substr(0, number.size() - 1);
      return true;
    }
    if (!server_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "Xvfb did not report a display: " + server_.CurrentErrors();
  Kill();
  return false;
}

}  // namespace test_support
