#include "diagnostics.h"

#include <cstdio>
#include <string>
#include <unordered_set>

namespace platform {

std::string FileErrorCause(std::string_view action, std::error_code error) {
  return std::string(action) + ": " + error.message();
}

void ReportFailure(std::string_view operation, std::string_view detail) {
  // Bounded, so hostile input cannot grow it without limit.
  static std::unordered_set<std::string> reported;
  constexpr std::size_t kMaxRemembered = 1024;
  std::string line;
  line.reserve(operation.size() + detail.size() + 3);
  line.append(operation).append(": ").append(detail);
  // Control characters from file contents would break the one-line form.
  for (char& character : line) {
    if (static_cast<unsigned char>(character) < 0x20) character = ' ';
  }
  if (reported.count(line)) return;
  if (reported.size() < kMaxRemembered) reported.insert(line);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
