// Failure reports: one line on stderr each, "Operation: subject: cause".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// A file operation's failure as every loader and tool words it: the action,
// then the system's words for the error ("cannot open: No such file or
// directory").
std::string FileErrorCause(std::string_view action, std::error_code error);

// Writes one line. The same line is written once only, so a failing call
// made every frame does not flood the log.
void ReportFailure(std::string_view operation, std::string_view detail);

}  // namespace platform
