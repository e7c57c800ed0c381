#include "base/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shadekit {
namespace {

struct Repeats {
  std::string lastLine;  // without its newline; empty before the first
  long heldBack = 0;     // repeats of it not written
};

// Never destroyed, so the count can still be written at exit.
Repeats& TheRepeats() {
  static Repeats& repeats = *new Repeats;
  return repeats;
}

// In one write, so lines from several processes on one stderr never mix.
void WriteLine(std::string line) {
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

void FlushRepeatedFailures() {
  WriteHeldBackCount();
  TheRepeats().lastLine.clear();
}

}  // namespace shadekit
