#include "base/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shadekit {
namespace {

struct Repeats {
  std::string lastLine;     // without its newline; empty before the first
  long heldBack = 0;        // repeats of it not written
  std::string lastFailure;  // kept across flushes, for LastFailure
  LogCallback callback = nullptr;
  void* user = nullptr;
};

// Never destroyed, so the count can still be written at exit.
Repeats& TheRepeats() {
  static Repeats& repeats = *new Repeats;
  return repeats;
}

// To the program's callback, or in one write to stderr, so lines from several
// processes on one stderr never mix.
void WriteLine(std::string line) {
  const Repeats& repeats = TheRepeats();
  if (repeats.callback) {
    repeats.callback(line.c_str(), repeats.user);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void WriteHeldBackCount() {
  Repeats& repeats = TheRepeats();
  if (repeats.heldBack == 0) return;
  WriteLine(repeats.lastLine + " (repeated " + std::to_string(repeats.heldBack) +
            (repeats.heldBack == 1 ? " more time)" : " more times)"));
  repeats.heldBack = 0;
}

}  // namespace

std::string FileErrorCause(std::string_view action, std::error_code error) {
  return std::string(action) + ": " + error.message();
}

void ReportFailure(std::string_view operation, std::string_view detail) {
  // Reused between calls, so a failure repeated every frame allocates nothing.
  static std::string& line = *new std::string;
  line.assign(operation).append(": ").append(detail);
  // Control characters from file contents would break the one-line form.
  for (char& character : line) {
    if (static_cast<unsigned char>(character) < 0x20) character = ' ';
  }
  Repeats& repeats = TheRepeats();
  repeats.lastFailure = line;
  if (line == repeats.lastLine) {
    if (repeats.heldBack++ == 0) {
      static const bool flushAtExit = std::atexit(WriteHeldBackCount) == 0;
      static_cast<void>(flushAtExit);
    }
    return;
  }
  WriteHeldBackCount();
  repeats.lastLine = line;
  WriteLine(line);
}

void SetLogDestination(LogCallback callback, void* user) {
  // What is held back goes where the lines went until now.
  WriteHeldBackCount();
  TheRepeats().lastLine.clear();
  TheRepeats().callback = callback;
  TheRepeats().user = callback ? user : nullptr;
}

const char* LastFailure() { return TheRepeats().lastFailure.c_str(); }

void FlushRepeatedFailures() {
  WriteHeldBackCount();
  TheRepeats().lastLine.clear();
}

}  // namespace shadekit
