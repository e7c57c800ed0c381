// Starts one scene program (bench-demo-scene or bench-raw-scene) the way a
// user would and collects what it reports, and when it first presented a
// frame counted from its start.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

struct SceneRunRequest {
  std::string program;                   // path of the executable
  std::string workingDirectory;          // where it finds its shaders and model
  std::vector<std::string> environment;  // NAME=VALUE, on top of this process's
  double timeLimitSeconds = 60;          // killed after that
};

struct SceneRunResult {
  std::map<std::string, double> figures;  // the scene report's key=value pairs
  double startupSeconds = 0;  // from just before the process started to its first present
};

bool RunScene(const SceneRunRequest& request, SceneRunResult* result, std::string* error);

}  // namespace bench
