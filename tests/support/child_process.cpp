#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string MakeTemporaryDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "shader-demo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

void RemoveDirectory(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Wait(std::chrono::milliseconds(0));
  if (!outputPath_.empty()) std::remove(outputPath_.c_str());
  if (!errorsPath_.empty()) std::remove(errorsPath_.c_str());
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const EnvironmentChanges& environment, const std::string& workingDirectory,
                         std::optional<uid_t> user) {
  char outputTemplate[] = "/tmp/child-output-XXXXXX";
  char errorsTemplate[] = "/tmp/child-errors-XXXXXX";
  const int outputFile = mkstemp(outputTemplate);
  const int errorsFile = mkstemp(errorsTemplate);
  if (outputFile < 0 || errorsFile < 0) return false;
  outputPath_ = outputTemplate;
  errorsPath_ = errorsTemplate;

  // Everything the child needs is prepared before fork.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals)
      variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : environment) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> environmentStrings;
  for (const auto& [name, value] : variables) environmentStrings.push_back(name + "=" + value);
  std::vector<char*> environmentPointers, argumentPointers;
  for (auto& text : environmentStrings) environmentPointers.push_back(text.data());
  environmentPointers.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  if (!arguments.empty() && arguments[0].find('/') == std::string::npos) {
    arguments[0] = FindInPath(arguments[0]);
  }
  for (auto& text : arguments) argumentPointers.push_back(text.data());
  argumentPointers.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(outputFile, 1);
    dup2(errorsFile, 2);
    // Its own process group, so a kill also ends what it started.
    setpgid(0, 0);
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
      _exit(126);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    _exit(127);
  }
  close(outputFile);
  close(errorsFile);
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

ChildOutcome ChildProcess::Wait(std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  if (pid_ <= 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      outcome.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  pid_ = -1;
  outcome.output = ReadWholeFile(outputPath_);
  outcome.errors = ReadWholeFile(errorsPath_);
  return outcome;
}

ChildOutcome RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        const EnvironmentChanges& environment,
                        const std::string& workingDirectory) {
  ChildProcess child;
  if (!child.Start(argv, environment, workingDirectory)) return {};
  return child.Wait(limit);
}

}  // namespace test_support
