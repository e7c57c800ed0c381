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

bool SuiteDisplay::Start(std::string* error) {
  if (!display_.Start(error)) return false;
  environment_.Set("DISPLAY", display_.Name().c_str());
  return true;
}

bool SuiteDisplay::Xdotool(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), "xdotool");
  const ChildOutcome outcome =
      RunCommand(arguments, std::chrono::seconds(10), {{"DISPLAY", display_.Name()}});
  return outcome.finished && outcome.exitStatus == 0;
}

std::string SuiteDisplay::OwnWindow() const {
  const ChildOutcome found = RunCommand(
      {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(getpid())},
      std::chrono::seconds(10), {{"DISPLAY", display_.Name()}});
  if (!found.finished || found.exitStatus != 0) return "";
  return std::to_string(std::stoul(found.output));
}

}  // namespace test_support
