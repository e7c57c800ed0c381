// One run of the real demo on its own virtual display, driven like a user:
// keys held with xdotool, the window closed, the screen read back.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "virtual_display.h"
#include "x11_display.h"

namespace test_support {

// The files the demo reads from its working directory.
inline const std::vector<std::string> kDemoAssets = {
    "NormalMesh_DirPointLightVS.vso", "NormalMesh_DirPointLightPS.pso", "NormalBox.mqo"};

struct DemoOptions {
  EnvironmentChanges environment;
  // The files of the build put in the working directory: the demo's, unless
  // another program that reads others runs.
  std::vector<std::string> assets = kDemoAssets;
  // Assets left out of the working directory, or replaced by other contents.
  std::vector<std::string> missingAssets;
  std::map<std::string, std::string> replacedAssets;
  // Assets that are directories, or files the demo's user may not read.
  std::vector<std::string> directoryAssets;
  std::vector<std::string> unreadableAssets;
  // The build whose demo runs (its assets come from the same folder) and
  // what starts it: this build's demo unless another one is named, such as
  // the Windows build with {"wine"} as the launcher.
  std::string binDirectory = BIN_DIR;
  std::string programName = "shader-demo";
  std::vector<std::string> arguments;
  // Further files put in the working directory: name there -> file copied.
  std::map<std::string, std::string> copiedFiles;
  std::vector<std::string> launcher;
};

inline DemoOptions WithEnvironment(EnvironmentChanges environment) {
  DemoOptions options;
  options.environment = std::move(environment);
  return options;
}

class DemoSession {
 public:
  ~DemoSession();
  bool Start(const DemoOptions& options, std::string* error);

  // The demo's window, once it is mapped; 0 when none appeared in time.
  unsigned long WaitForWindow(std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Waits until a capture file exists and is complete.
  bool WaitForCapture(const std::string& name, std::chrono::milliseconds limit);
  std::string CapturePath(const std::string& name) const { return captureDirectory_ + "/" + name; }

  // Input as a person gives it: the key held down for a while, then let go.
  bool HoldKey(const std::string& key,
               std::chrono::milliseconds held = std::chrono::milliseconds(150));
  bool PressKeyDown(const std::string& key);
  bool ReleaseKey(const std::string& key);
  bool ClickMouse(int x, int y);
  // Presses the left button at (x, y) of the window and lets go after `held`.
  bool HoldMouseButton(int x, int y, std::chrono::milliseconds held);
  bool RequestClose();
  // What the X display shows of the window.
  bool CaptureWindow(Image* image);

  bool Running() { return demo_.Running(); }
  pid_t Pid() const { return demo_.Pid(); }
  // The program's working directory, and what it has printed so far.
  const std::string& WorkDirectory() const { return workDirectory_; }
  std::string CurrentOutput() const { return demo_.CurrentOutput(); }
  bool Xdotool(const std::vector<std::string>& arguments);
  ChildOutcome WaitForExit(std::chrono::milliseconds limit);
  VirtualDisplay& Display() { return display_; }
  unsigned long Window() const { return window_; }

 private:
  VirtualDisplay display_;
  ChildProcess demo_;
  std::string workDirectory_;
  std::string captureDirectory_;
  unsigned long window_ = 0;
};

}  // namespace test_support
