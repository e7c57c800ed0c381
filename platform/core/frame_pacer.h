// Presentation pacing: trusts the display's vsync when swaps really wait for
// it, otherwise holds a steady rate with its own timer.
#pragma once

#include <chrono>

namespace platform {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Mode { Measuring, Vsync, Timer, Off };

  // vsyncRequested false: no pacing at all. vsyncAvailable: the driver
  // accepted a swap interval, which still may not block (virtual displays).
  FramePacer(bool vsyncRequested, bool vsyncAvailable, double framesPerSecond = 60.0);

  // Called right after each buffer swap; sleeps when the timer paces.
  void FramePresented();

  Mode CurrentMode() const { return mode_; }

 private:
  static constexpr int kMeasuredFrames = 10;

  Mode mode_;
  Clock::duration period_;
  Clock::time_point deadline_{};
  Clock::time_point measureStart_{};
  int measured_ = 0;
};

}  // namespace platform
