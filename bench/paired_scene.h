// Two scene programs drawing the same frame, one on the library and one on
// SDL2 + GL alone, run alternately so that other load on the machine hits
// both alike, and one frame of each compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bench {

struct PairedSceneRequest {
  std::string libraryProgram;
  std::string rawProgram;
  std::string label;  // in the progress lines
  int rounds = 3;
  int warmupFrames = 30;
  double measureSeconds = 2.0;
  int pictureFrame = 3;      // presented frame compared, counted from 1
  int pictureTolerance = 0;  // channel steps apart that still count as alike
};

struct PairedSceneFigures {
  // Medians over the rounds; [0] the library's program, [1] the raw one's.
  std::optional<double> cpuMilliseconds[2];  // CPU time per frame, every thread
  std::optional<double> framesPerSecond[2];
  // Pixels of the picture frame further apart than the tolerance in any
  // channel, and the largest channel difference; -1 when either is missing.
  int differingPixels = -1;
  int largestDifference = -1;
};

PairedSceneFigures RunPairedScenes(const std::string& binDirectory,
                                   const std::string& dataDirectory,
                                   const PairedSceneRequest& request);

// Whether --only=NAME is among the arguments.
bool OnlyAsked(int argc, char** argv, std::string_view name);

}  // namespace bench
