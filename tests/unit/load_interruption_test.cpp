// SIGINT and SIGTERM while a load runs end the program, whatever handler
// (SDL2's, turning them into a quit event) is in place around it.
#include "base/load_interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shadekit {
namespace {

volatile sig_atomic_t handled = 0;
void Record(int) { handled = 1; }

// How a child ends that installs a recording handler, as SDL2 does, and
// raises the signal inside a LoadInterruption or after it.
int EndOfChild(int signal, bool duringLoad) {
  const pid_t child = fork();
  if (child == 0) {
    struct sigaction record {};
    record.sa_handler = Record;
    sigemptyset(&record.sa_mask);
    sigaction(signal, &record, nullptr);
    if (duringLoad) {
      const LoadInterruption interruptible;
      raise(signal);
      _exit(1);  // not reached: the signal ends the process
    }
    { const LoadInterruption interruptible; }
    raise(signal);
    _exit(handled ? 0 : 2);  // the program's own handler is back
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(LoadInterruption, EndsTheProgramDuringALoadAndLeavesTheHandlerOtherwise) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const int during = EndOfChild(signal, true);
    EXPECT_TRUE(WIFSIGNALED(during) && WTERMSIG(during) == signal) << "signal " << signal;
    const int after = EndOfChild(signal, false);
    EXPECT_TRUE(WIFEXITED(after) && WEXITSTATUS(after) == 0) << "signal " << signal;
  }
}

// A program that ignores the signal keeps ignoring it during a load.
TEST(LoadInterruption, AnIgnoredSignalStaysIgnored) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGTERM, SIG_IGN);
    const LoadInterruption interruptible;
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace shadekit
