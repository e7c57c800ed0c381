// What the two scene programs (the demo under bench-demo-scene and
// bench-raw-scene) measure about themselves and hand to the bench runner as
// one line on standard output.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The line the scene programs print starts with this word, followed by
// key=value pairs.
inline constexpr const char* kSceneReportWord = "scene-report";

// Environment variables that steer a scene run.
inline constexpr const char* kWarmupFramesVariable = "BENCH_WARMUP_FRAMES";
inline constexpr const char* kMeasureSecondsVariable = "BENCH_MEASURE_SECONDS";

// CLOCK_MONOTONIC is one clock for every process on the machine, so a time
// taken here can be compared with the runner's time of starting the process.
double MonotonicSeconds();
// CPU time of every thread of this process (the GL driver's included).
double ProcessCpuSeconds();

// Counts presented frames; after the warm-up frames it measures for the
// configured wall time and then reports that the run is over.
class FrameRecorder {
 public:
  // Reads BENCH_WARMUP_FRAMES (default 1, at least 1) and
  // BENCH_MEASURE_SECONDS (default 0: one measured frame).
  FrameRecorder();

  // Call right after each frame was presented (and paced).
  void FramePresented();
  bool Finished() const { return finished_; }

  // Adds a figure of the program's own to the report.
  void AddFigure(std::string name, double value);

  // Prints the report line once, with the peak resident memory so far;
  // later calls do nothing.
  void WriteReport(std::FILE* stream);

 private:
  int warmupFrames_ = 1;
  double measureSeconds_ = 0;
  int presentedFrames_ = 0;
  double firstPresentSeconds_ = 0;
  double measureStartWall_ = 0;
  double measureStartCpu_ = 0;
  double measuredWall_ = 0;
  double measuredCpu_ = 0;
  int measuredFrames_ = 0;
  bool finished_ = false;
  bool reported_ = false;
  std::vector<std::pair<std::string, double>> figures_;
};

}  // namespace bench
