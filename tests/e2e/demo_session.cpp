#include "demo_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace test_support {

DemoSession::~DemoSession() {
  if (demo_.Pid() > 0) demo_.Wait(std::chrono::milliseconds(0));
  if (!workDirectory_.empty()) RemoveDirectory(workDirectory_);
}

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The user nobody, for runs that must not be able to read everything.
constexpr uid_t kUnprivilegedUser = 65534;

}  // namespace

bool DemoSession::Start(const DemoOptions& options, std::string* error) {
  namespace fs = std::filesystem;
  if (!display_.Start(error)) return false;
  workDirectory_ = MakeTemporaryDirectory();
  captureDirectory_ = workDirectory_ + "/captures";
  fs::create_directory(captureDirectory_);
  for (const std::string& asset : options.assets) {
    const std::string target = workDirectory_ + "/" + asset;
    if (Contains(options.missingAssets, asset)) continue;
    if (Contains(options.directoryAssets, asset)) {
      fs::create_directory(target);
    } else if (auto replaced = options.replacedAssets.find(asset);
               replaced != options.replacedAssets.end()) {
      std::ofstream(target, std::ios::binary) << replaced->second;
    } else {
      fs::copy_file(options.binDirectory + "/" + asset, target);
    }
    if (Contains(options.unreadableAssets, asset)) fs::permissions(target, fs::perms::none);
  }
  for (const auto& [name, source] : options.copiedFiles)
    fs::copy_file(source, workDirectory_ + "/" + name);
  // Root reads any file, so a file without read permission is read as nobody,
  // from a copy of the program that nobody may run.
  std::string program = options.binDirectory + "/" + options.programName;
  std::optional<uid_t> user;
  if (!options.unreadableAssets.empty() && geteuid() == 0) {
    user = kUnprivilegedUser;
    fs::copy_file(program, workDirectory_ + "/" + options.programName);
    program = workDirectory_ + "/" + options.programName;
    fs::permissions(workDirectory_, fs::perms::all);
    fs::permissions(captureDirectory_, fs::perms::all);
  }
  EnvironmentChanges environment = options.environment;
  environment["DISPLAY"] = display_.Name();
  environment.try_emplace("SHADEKIT_CAPTURE_DIR", captureDirectory_);
  std::vector<std::string> command = options.launcher;
  command.push_back(program);
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  if (!demo_.Start(command, environment, workDirectory_, user)) {
    *error = "the demo could not be started";
    return false;
  }
  return true;
}

bool DemoSession::Xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ChildOutcome outcome =
      RunCommand(command, std::chrono::seconds(10), {{"DISPLAY", display_.Name()}});
  return outcome.finished && outcome.exitStatus == 0;
}

unsigned long DemoSession::WaitForWindow(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && demo_.Running()) {
    const ChildOutcome found =
        RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(demo_.Pid())},
                   std::chrono::seconds(5), {{"DISPLAY", display_.Name()}});
    if (found.finished && found.exitStatus == 0 && !found.output.empty()) {
      window_ = std::stoul(found.output);
      // Keys go to the focused window; there is no window manager to give it.
      Xdotool({"windowfocus", "--sync", std::to_string(window_)});
      return window_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool DemoSession::WaitForCapture(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path = CapturePath(name);
  while (std::chrono::steady_clock::now() < deadline) {
    // The library renames a capture into place once it is complete.
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool DemoSession::PressKeyDown(const std::string& key) { return Xdotool({"keydown", key}); }
bool DemoSession::ReleaseKey(const std::string& key) { return Xdotool({"keyup", key}); }

bool DemoSession::HoldKey(const std::string& key, std::chrono::milliseconds held) {
  if (!PressKeyDown(key)) return false;
  std::this_thread::sleep_for(held);
  return ReleaseKey(key);
}

bool DemoSession::ClickMouse(int x, int y) {
  return Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                  std::to_string(y), "click", "1"});
}

bool DemoSession::HoldMouseButton(int x, int y, std::chrono::milliseconds held) {
  if (!Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                std::to_string(y), "mousedown", "1"})) {
    return false;
  }
  std::this_thread::sleep_for(held);
  return Xdotool({"mouseup", "1"});
}

bool DemoSession::RequestClose() { return RequestWindowClose(display_.Name(), window_); }

bool DemoSession::CaptureWindow(Image* image) {
  WindowArea area;
  return FindWindowArea(display_.Name(), window_, &area) &&
         CaptureDisplay(display_.Name(), area, image);
}

ChildOutcome DemoSession::WaitForExit(std::chrono::milliseconds limit) { return demo_.Wait(limit); }

}  // namespace test_support
