// base/: the plumbing every other part of the core stands on, with no
// knowledge of models, shaders or screens: failure lines (this file), whole
// files read and written with causes that name them (file_io.h), objects
// behind generation-checked handles (handle_pool.h), the settings read from
// the environment (settings.h), presentation pacing (frame_pacer.h) and
// buffers on huge pages (huge_pages.h).
//
// Failure reports: one line on stderr each, "Operation: subject: cause".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace shadekit {

// A file operation's failure as every loader and tool words it: the action,
// then the system's words for the error ("cannot open: No such file or
// directory").
std::string FileErrorCause(std::string_view action, std::error_code error);

// Writes one line. A line equal to the one before is held back while it
// repeats, so a failing call made every frame does not flood the log; when
// a different line comes, at FlushRepeatedFailures and at exit, one more
// line says how many times it repeated.
void ReportFailure(std::string_view operation, std::string_view detail);

// Where the lines go: the callback, or stderr when it is null (the start).
using LogCallback = void (*)(const char* line, void* user);
void SetLogDestination(LogCallback callback, void* user);
// The last line reported, without its newline ("" before the first); valid
// until the next report.
const char* LastFailure();

// Writes the count of a repeating line now and forgets the line, so the next
// report is written whatever it says (the library does this at shutdown).
void FlushRepeatedFailures();

}  // namespace shadekit
