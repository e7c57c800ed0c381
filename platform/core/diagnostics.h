// Failure reports: one line on stderr each, "Operation: subject: cause".
#pragma once

#include <string_view>

namespace platform {

// Writes one line. The same line is written once only, so a failing call
// made every frame does not flood the log.
void ReportFailure(std::string_view operation, std::string_view detail);

}  // namespace platform
