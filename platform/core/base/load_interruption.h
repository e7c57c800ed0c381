// SIGINT and SIGTERM during a load. SDL2 turns both into a quit event that
// the program sees at its next ProcessMessages; a load that takes minutes
// would keep the program from ending until it is over. While a
// LoadInterruption lives, both end the program at once, as they would
// without SDL2; a signal the program ignores stays ignored.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace shadekit {

class LoadInterruption {
 public:
#ifdef _WIN32
  // Windows delivers neither through SDL2: Ctrl+C ends a console program.
  LoadInterruption() {}
  ~LoadInterruption() {}
#else
  LoadInterruption() {
    for (int i = 0; i < 2; ++i) {
      struct sigaction terminate {};
      terminate.sa_handler = SIG_DFL;
      sigemptyset(&terminate.sa_mask);
      saved_[i] = sigaction(kSignals[i], nullptr, &previous_[i]) == 0 &&
                  previous_[i].sa_handler != SIG_IGN &&
                  sigaction(kSignals[i], &terminate, nullptr) == 0;
    }
  }
  ~LoadInterruption() {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
#endif
  LoadInterruption(const LoadInterruption&) = delete;
  LoadInterruption& operator=(const LoadInterruption&) = delete;

#ifndef _WIN32
 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};
  struct sigaction previous_[2]{};
  bool saved_[2] = {false, false};
#endif
};

}  // namespace shadekit
