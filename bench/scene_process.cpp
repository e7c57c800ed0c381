#include "scene_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "scene_report.h"
#include "shown_frame_watch.h"

extern char** environ;

namespace bench {
namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> merged;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    const std::string current = *entry;
    bool replaced = false;
    for (const std::string& change : changes)
      replaced = replaced || nameOf(change) == nameOf(current);
    if (!replaced) merged.push_back(current);
  }
  merged.insert(merged.end(), changes.begin(), changes.end());
  return merged;
}

bool ParseReport(const std::string& output, std::map<std::string, double>* figures) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != kSceneReportWord) continue;
    while (words >> word) {
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos) return false;
      (*figures)[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace

bool RunScene(const SceneRunRequest& request, SceneRunResult* result, std::string* error) {
  const std::vector<std::string> environment = MergedEnvironment(request.environment);
  std::vector<char*> environmentPointers;
  for (const std::string& entry : environment)
    environmentPointers.push_back(const_cast<char*>(entry.c_str()));
  environmentPointers.push_back(nullptr);
  char* arguments[] = {const_cast<char*>(request.program.c_str()), nullptr};

  ShownFrameWatch watch;
  if (request.watchDisplay && !watch.Start(error)) return false;

  int output[2];
  if (pipe(output) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const double started = MonotonicSeconds();
  const pid_t child = fork();
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(request.workingDirectory.c_str()) != 0) _exit(126);
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    execve(arguments[0], arguments, environmentPointers.data());
    _exit(127);
  }
  close(output[1]);

  std::string text;
  const double deadline = started + request.timeLimitSeconds;
  bool timedOut = false;
  for (;;) {
    const double left = deadline - MonotonicSeconds();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd readable[2] = {{output[0], POLLIN, 0}, {-1, POLLIN, 0}};
    if (request.watchDisplay) readable[1].fd = watch.Descriptor();
    if (poll(readable, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
    if (readable[1].revents) watch.HandleEvents();
    if (!readable[0].revents) continue;
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  int status = 0;
  // The output closes when the child exits; the time limit still holds for
  // a child that closed it early.
  while (!timedOut && waitpid(child, &status, WNOHANG) == 0) {
    timedOut = MonotonicSeconds() > deadline;
    if (!timedOut) usleep(2000);
  }
  if (timedOut) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }

  const std::string name = request.program.substr(request.program.find_last_of('/') + 1);
  if (timedOut) {
    *error = name + " did not finish within " + std::to_string(request.timeLimitSeconds) + " s";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = name + " failed (" +
             (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status))) +
             ")";
    return false;
  }
  result->figures.clear();
  if (!ParseReport(text, &result->figures)) {
    *error = name + " printed no scene report";
    return false;
  }
  result->startupSeconds = result->figures["first_present_seconds"] - started;
  if (request.watchDisplay) {
    watch.Finish();  // what the display sent before the program ended
    if (watch.FirstShownSeconds()) result->shownSeconds = *watch.FirstShownSeconds() - started;
  }
  return true;
}

}  // namespace bench
