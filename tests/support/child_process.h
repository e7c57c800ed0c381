// Runs programs the way a user would, for the end-to-end tests: a child
// process with its own environment and working directory, its output kept in
// files, and a time limit so a hang fails the test instead of blocking it.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ChildOutcome {
  bool finished = false;  // false: still running at the time limit (then killed)
  int exitStatus = -1;    // 0-255 when it exited
  int signal = 0;         // the signal that ended it, if any
  std::string output;     // stdout
  std::string errors;     // stderr
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

std::string ReadWholeFile(const std::string& path);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the changes applied to this environment;
  // as another user when given (needs root).
  bool Start(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {},
             const std::string& workingDirectory = "", std::optional<uid_t> user = std::nullopt);
  // Waits up to the limit; kills the child when it is still running then.
  ChildOutcome Wait(std::chrono::milliseconds limit);
  bool Running();
  pid_t Pid() const { return pid_; }
  // What the child has written so far.
  std::string CurrentOutput() const { return ReadWholeFile(outputPath_); }
  std::string CurrentErrors() const { return ReadWholeFile(errorsPath_); }

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
  std::string errorsPath_;
};

// Runs a command to its end (at most the limit).
ChildOutcome RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        const EnvironmentChanges& environment = {},
                        const std::string& workingDirectory = "");

// The executable of that name found through PATH, or the name unchanged.
std::string FindInPath(const std::string& name);

// A new empty directory under the system's temporary directory.
std::string MakeTemporaryDirectory();
void RemoveDirectory(const std::string& path);

}  // namespace test_support
