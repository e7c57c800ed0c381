#include "base/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace shadekit {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// Time that moves only when the program under test works, swaps or sleeps.
class ManualTime final : public FramePacer::TimeSource {
 public:
  Clock::time_point Now() override { return now_; }
  void SleepUntil(Clock::time_point deadline) override {
    if (deadline > now_) {
      slept_ += deadline - now_;
      now_ = deadline;
    }
  }
  void Pass(Clock::duration time) { now_ += time; }
  Clock::duration TakeSlept() { return std::exchange(slept_, Clock::duration{}); }

 private:
  Clock::time_point now_ = Clock::time_point{} + 1h;
  Clock::duration slept_{};
};

constexpr auto kPeriod =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));

// Presents frames that each take `frameTime` of work plus swap; returns the
// mean time from one present to the next, sleeps included.
Clock::duration RunFrames(FramePacer& pacer, ManualTime& time, int frames,
                          Clock::duration frameTime) {
  const Clock::time_point start = time.Now();
  for (int i = 0; i < frames; ++i) {
    time.Pass(frameTime);
    pacer.FramePresented();
  }
  return (time.Now() - start) / frames;
}

void ExpectNear(Clock::duration actual, Clock::duration expected, const char* what) {
  EXPECT_LE(std::chrono::abs(actual - expected), 50us)
      << what << ": " << std::chrono::duration<double, std::milli>(actual).count() << " ms a frame";
}

TEST(FramePacer, StartsAsRequestedAndAvailable) {
  ManualTime time;
  EXPECT_EQ(FramePacer(false, true, 60, time).CurrentMode(), FramePacer::Mode::Off);
  EXPECT_EQ(FramePacer(true, false, 60, time).CurrentMode(), FramePacer::Mode::Timer);
  EXPECT_EQ(FramePacer(true, true, 60, time).CurrentMode(), FramePacer::Mode::Measuring);
}

TEST(FramePacer, TheTimerHoldsSixtyHertzAndNeverSleepsWhenOff) {
  ManualTime time;
  FramePacer timer(true, false, 60, time);
  ExpectNear(RunFrames(timer, time, 120, 2ms), kPeriod, "fast frames under the timer");
  // A frame slower than the period is not made up for with a burst.
  RunFrames(timer, time, 1, 200ms);
  time.TakeSlept();
  ExpectNear(RunFrames(timer, time, 60, 2ms), kPeriod, "after a stall");

  FramePacer off(false, true, 60, time);
  time.TakeSlept();
  RunFrames(off, time, 100, 1ms);
  EXPECT_EQ(time.TakeSlept(), Clock::duration{});
}

TEST(FramePacer, SwapsThatWaitAreTrusted) {
  ManualTime time;
  FramePacer pacer(true, true, 60, time);
  RunFrames(pacer, time, 200, kPeriod);
  EXPECT_EQ(pacer.CurrentMode(), FramePacer::Mode::Vsync);
  EXPECT_EQ(time.TakeSlept(), Clock::duration{});
}

TEST(FramePacer, SwapsThatNeverWaitArePacedByTheTimer) {
  ManualTime time;
  FramePacer pacer(true, true, 60, time);
  RunFrames(pacer, time, FramePacer::kMeasuredFrames + 1, 1ms);
  EXPECT_EQ(pacer.CurrentMode(), FramePacer::Mode::Timer);
  ExpectNear(RunFrames(pacer, time, 120, 1ms), kPeriod, "after measuring");
}

TEST(FramePacer, SwapsThatStopWaitingLaterStillGiveSixtyHertz) {
  ManualTime time;
  FramePacer pacer(true, true, 60, time);
  RunFrames(pacer, time, 100, kPeriod);  // a visible window: the swaps wait
  ASSERT_EQ(pacer.CurrentMode(), FramePacer::Mode::Vsync);
  // Hidden, the swaps come back at once; within a couple of measured runs
  // the timer has taken over.
  RunFrames(pacer, time, 2 * FramePacer::kMeasuredFrames, 1ms);
  EXPECT_EQ(pacer.CurrentMode(), FramePacer::Mode::Timer);
  ExpectNear(RunFrames(pacer, time, 120, 1ms), kPeriod, "after the swaps stopped waiting");
}

}  // namespace
}  // namespace shadekit
