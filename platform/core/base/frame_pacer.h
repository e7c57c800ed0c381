// Presentation pacing: trusts the display's vsync while swaps really wait
// for it, otherwise holds a steady rate with its own timer.
#pragma once

#include <chrono>

namespace shadekit {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Where the pacer reads the time and sleeps: the steady clock in a
  // program, a clock the test moves by hand in tests.
  class TimeSource {
   public:
    virtual ~TimeSource() = default;
    virtual Clock::time_point Now() = 0;
    virtual void SleepUntil(Clock::time_point deadline) = 0;
  };
  static TimeSource& SteadyTime();

  enum class Mode { Measuring, Vsync, Timer, Off };

  // vsyncRequested false: no pacing at all. vsyncAvailable: the driver
  // accepted a swap interval, which still may not block (virtual displays,
  // hidden windows).
  FramePacer(bool vsyncRequested, bool vsyncAvailable, double framesPerSecond = 60.0,
             TimeSource& time = SteadyTime());

  // Called right after each buffer swap; sleeps when the timer paces.
  void FramePresented();

  Mode CurrentMode() const { return mode_; }

  // Frames over which the pacer judges whether swaps wait.
  static constexpr int kMeasuredFrames = 10;

 private:
  TimeSource& time_;
  Mode mode_;
  Clock::duration period_;
  Clock::time_point deadline_{};
  Clock::time_point measureStart_{};
  int measured_ = 0;
};

}  // namespace shadekit
