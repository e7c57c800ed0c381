#include "frame_pacer.h"

#include <thread>

namespace platform {

FramePacer::FramePacer(bool vsyncRequested, bool vsyncAvailable, double framesPerSecond)
    : mode_(!vsyncRequested ? Mode::Off : vsyncAvailable ? Mode::Measuring : Mode::Timer),
      period_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / framesPerSecond))) {}

void FramePacer::FramePresented() {
  const Clock::time_point now = Clock::now();
  if (mode_ == Mode::Off || mode_ == Mode::Vsync) return;
  if (mode_ == Mode::Measuring) {
    // A swap that waits for the display takes most of a period; one that
    // does not comes back at once, and then the timer takes over.
    if (measured_ == 0) measureStart_ = now;
    if (++measured_ <= kMeasuredFrames) return;
    const auto average = (now - measureStart_) / kMeasuredFrames;
    mode_ = average >= period_ / 3 ? Mode::Vsync : Mode::Timer;
    if (mode_ == Mode::Vsync) return;
  }
  if (deadline_ == Clock::time_point{} || now - deadline_ > period_) {
    // First frame, or far behind (a stall): restart the beat rather than rush.
    deadline_ = now + period_;
  } else {
    deadline_ += period_;
  }
  std::this_thread::sleep_until(deadline_);
}

}  // namespace platform
