#include "base/frame_pacer.h"

#include <thread>

namespace shadekit {
namespace {

class SteadyTimeSource final : public FramePacer::TimeSource {
 public:
  FramePacer::Clock::time_point Now() override { return FramePacer::Clock::now(); }
  void SleepUntil(FramePacer::Clock::time_point deadline) override {
    std::this_thread::sleep_until(deadline);
  }
};

}  // namespace

FramePacer::TimeSource& FramePacer::SteadyTime() {
  static SteadyTimeSource time;
  return time;
}

FramePacer::FramePacer(bool vsyncRequested, bool vsyncAvailable, double framesPerSecond,
                       TimeSource& time)
    : time_(time),
      mode_(!vsyncRequested  ? Mode::Off
            : vsyncAvailable ? Mode::Measuring
                             : Mode::Timer),
      period_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / framesPerSecond))) {}

void FramePacer::FramePresented() {
  const Clock::time_point now = time_.Now();
  if (mode_ == Mode::Off) return;
  if (mode_ == Mode::Measuring || mode_ == Mode::Vsync) {
    // A swap that waits for the display takes most of a period; one that
    // does not comes back at once. Judged over every run of frames, not only
    // the first, because swaps can stop waiting later (a hidden or minimised
    // window); then the timer takes over for good, as it holds the rate
    // whatever the swaps do.
    if (measured_ == 0) measureStart_ = now;
    if (++measured_ <= kMeasuredFrames) return;
    const auto average = (now - measureStart_) / kMeasuredFrames;
    measured_ = 1;
    measureStart_ = now;
    mode_ = average >= period_ / 3 ? Mode::Vsync : Mode::Timer;
    if (mode_ == Mode::Vsync) return;
  }
  if (deadline_ == Clock::time_point{} || now - deadline_ > period_) {
    // First frame, or far behind (a stall): restart the beat rather than rush.
    deadline_ = now + period_;
  } else {
    deadline_ += period_;
  }
  time_.SleepUntil(deadline_);
}

}  // namespace shadekit
