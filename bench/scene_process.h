// Starts one scene program (bench-demo-scene or bench-raw-scene) the way a
// user would and collects what it reports, and when it first presented a
// frame counted from its start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct SceneRunRequest {
  std::string program;                   // path of the executable
  std::string workingDirectory;          // where it finds its shaders and model
  std::vector<std::string> environment;  // NAME=VALUE, on top of this process's
  double timeLimitSeconds = 60;          // killed after that
  bool watchDisplay = false;             // clock its first frame on the X display too
};

struct SceneRunResult {
  std::map<std::string, double> figures;  // the scene report's key=value pairs
  double startupSeconds = 0;  // from just before the process started to its first present
  // From the same moment to its first frame of the scene seen on the display
  // (with watchDisplay); nothing if none was seen.
  std::optional<double> shownSeconds;
};

bool RunScene(const SceneRunRequest& request, SceneRunResult* result, std::string* error);

}  // namespace bench
