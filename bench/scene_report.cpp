#include "scene_report.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace bench {
namespace {

double ClockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double NumberFromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return (end && *end == '\0' && value >= 0) ? value : fallback;
}

// The most memory this process has held resident, from the kernel's VmHWM.
// Unlike getrusage's maximum, it starts from nothing at exec, not from the
// size of the process that started this one.
double PeakResidentMebibytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kibibytes = 0;
  while (std::fgets(line, sizeof(line), status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kibibytes) == 1) break;
  }
  std::fclose(status);
  return static_cast<double>(kibibytes) / 1024.0;
}

}  // namespace

double MonotonicSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }
double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

FrameRecorder::FrameRecorder()
    : warmupFrames_(std::max(1, static_cast<int>(NumberFromEnvironment(kWarmupFramesVariable, 1)))),
      measureSeconds_(NumberFromEnvironment(kMeasureSecondsVariable, 0)) {}

void FrameRecorder::FramePresented() {
  if (finished_) return;
  const double wall = MonotonicSeconds();
  const double cpu = ProcessCpuSeconds();
  ++presentedFrames_;
  if (presentedFrames_ == 1) firstPresentSeconds_ = wall;
  if (presentedFrames_ == warmupFrames_) {
    measureStartWall_ = wall;
    measureStartCpu_ = cpu;
    return;
  }
  if (presentedFrames_ < warmupFrames_) return;
  measuredFrames_ = presentedFrames_ - warmupFrames_;
  measuredWall_ = wall - measureStartWall_;
  measuredCpu_ = cpu - measureStartCpu_;
  finished_ = measuredWall_ >= measureSeconds_;
}

void FrameRecorder::AddFigure(std::string name, double value) {
  figures_.emplace_back(std::move(name), value);
}

void FrameRecorder::WriteReport(std::FILE* stream) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stream,
               "%s first_present_seconds=%.9f presented_frames=%d measured_frames=%d "
               "measured_wall_seconds=%.9f measured_cpu_seconds=%.9f peak_resident_mebibytes=%.3f",
               kSceneReportWord, firstPresentSeconds_, presentedFrames_, measuredFrames_,
               measuredWall_, measuredCpu_, PeakResidentMebibytes());
  for (const auto& [name, value] : figures_) std::fprintf(stream, " %s=%.9f", name.c_str(), value);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace bench
