// The public operations, expanded from the table of operations
// (operation_table.h): each one runs its implementation (operations.h)
// inside what they all share, so that is written once:
// - the library must be running for the operations the table says need it;
//   otherwise the operation fails with one line and the table's value;
// - the operation is the current one while it runs, so that the
//   implementation's failure lines name it (Fail, CurrentOperation);
// - the call trace: with SHADEKIT_TRACE=FILE every call appends one line to
//   FILE (truncated at the first call), written with a single write so a
//   process that ends abruptly loses no line:
//     Name arg arg ... -> result
//   Arguments in parameter order, one space apart; a Vector gives three and a
//   FloatColor four. Floats with "%a" (exact hexadecimal), bools as 0/1,
//   ints, handles and packed colours in decimal, strings as their bytes in
//   two lower-case hex digits each ("" when empty, null for a null pointer);
//   out-parameters and arrays are not logged; a double result is "%a" too.
//   Example:
//     SetLightPosition 104 0x1.fff742p+2 0x1.9p+8 0x1.8feb86p+8 -> 0
// - the operation observer (operation_observer.h).
// With neither trace nor observer, that costs an operation a few tests.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/diagnostics.h"
#include "base/settings.h"
#include "library_state.h"
#include "operation_observer.h"
#include "operations.h"
#include "shadekit.h"

namespace shadekit {
namespace {

OperationObserver* observer = nullptr;

class CallTrace {
 public:
  explicit CallTrace(int descriptor) : descriptor_(descriptor) {}

  template <typename Result, typename... Arguments>
  void Write(const char* name, Result result, Arguments... arguments) {
    line_ = name;
    (Append(arguments), ...);
    line_ += " -> ";
    AppendResult(result);
    line_ += '\n';
    std::size_t written = 0;
    while (written < line_.size()) {
#ifdef _WIN32
      const long count = _write(descriptor_, line_.data() + written,
                                static_cast<unsigned>(line_.size() - written));
#else
      const long count = write(descriptor_, line_.data() + written, line_.size() - written);
#endif
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;  // a full disk loses the trace, not the program
      written += static_cast<std::size_t>(count);
    }
  }

 private:
  void Token(const char* text) {
    line_ += ' ';
    line_ += text;
  }
  void Append(int value) { Token(std::to_string(value).c_str()); }
  void Append(PackedColor value) { Token(std::to_string(value).c_str()); }
  void Append(bool value) { Token(value ? "1" : "0"); }
  void Append(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    Token(text);
  }
  void Append(Vector vector) {
    Append(vector.x);
    Append(vector.y);
    Append(vector.z);
  }
  void Append(FloatColor color) {
    Append(color.r);
    Append(color.g);
    Append(color.b);
    Append(color.a);
  }
  void Append(const char* text) {
    if (!text) return Token("null");
    if (!*text) return Token("\"\"");
    static constexpr char kDigits[] = "0123456789abcdef";
    line_ += ' ';
    for (; *text; ++text) {
      const auto byte = static_cast<unsigned char>(*text);
      line_ += kDigits[byte >> 4];
      line_ += kDigits[byte & 0xF];
    }
  }
  // Out-parameters and arrays.
  template <typename Pointee>
  void Append(Pointee*) {}

  void AppendResult(int result) { line_ += std::to_string(result); }
  void AppendResult(PackedColor result) { line_ += std::to_string(result); }
  void AppendResult(double result) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", result);
    line_ += text;
  }

  int descriptor_;
  std::string line_;
};

CallTrace* OpenTrace() {
  const EnvironmentSetting setting = GetSetting("TRACE");
  const char* path = setting.value;
  if (!path || !*path) return nullptr;
#ifdef _WIN32
  const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY, 0644);
#else
  // The open must not wait (a FIFO with no reader would block the first
  // call for ever), and the trace goes to regular files only.
  int descriptor =
      open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  struct stat status;
  bool regular = true;
  if (descriptor >= 0) {
    regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const int flags = fcntl(descriptor, F_GETFL);
    if (!regular || flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      close(descriptor);
      descriptor = -1;
    }
  } else if (errno == ENXIO) {
    regular = false;  // a FIFO that no one reads
  }
  if (!regular) {
    ReportFailure(setting.name, std::string(path) + ": cannot write: not a regular file");
    return nullptr;
  }
#endif
  if (descriptor < 0) {
    ReportFailure(
        setting.name,
        std::string(path) + ": " +
            FileErrorCause("cannot open", std::error_code(errno, std::generic_category())));
    return nullptr;
  }
  return new CallTrace(descriptor);  // kept to the end of the process
}

CallTrace* Trace() {
  static CallTrace* const trace = OpenTrace();
  return trace;
}

const char* current = nullptr;

// Runs the operation; notRunning is its result when it needs the library and
// the library is not running.
template <typename Result, typename... Parameters>
Result Run(const char* name, std::optional<Result> notRunning, Result (*operation)(Parameters...),
           std::type_identity_t<Parameters>... arguments) {
  OperationObserver* const watching = observer;
  CallTrace* const trace = Trace();
  if (watching) watching->Starting(name);
  const char* const outer = std::exchange(current, name);
  Result result;
  if (notRunning && !operations::LibraryRunning()) {
    ReportFailure(name, "the library is not initialised");
    result = *notRunning;
  } else {
    // 2D draws wait to be drawn together while DrawImage... calls follow
    // one another; anything else draws them first, so sees them drawn.
    if (operations::ImageBatchWaiting() && std::strncmp(name, "DrawImage", 9) != 0) {
      operations::DrawBatchedImages();
    }
    result = operation(arguments...);
  }
  current = outer;
  if (watching) {
    if constexpr (std::is_same_v<Result, int>) {
      result = watching->Finished(name, result);
    } else {
      watching->Finished(name, 0);
    }
  }
  if (trace) trace->Write(name, result, arguments...);
  return result;
}

// The table's "when not running" column.
constexpr std::nullopt_t kAnytime = std::nullopt;
constexpr int kFails = -1;
constexpr int kReportsNothing = 0;  // queries: no version, no key down, no press
constexpr double kReportsNoTime = 0.0;

}  // namespace

std::string_view CurrentOperation() { return current ? current : "shadekit"; }

int Fail(std::string_view detail) {
  ReportFailure(CurrentOperation(), detail);
  return -1;
}

void SetOperationObserver(OperationObserver* replacement) { observer = replacement; }

}  // namespace shadekit

// Each row is the header's declaration, or the wrapper below would define an
// overload of its own instead of the public operation.
#define SHADEKIT_OPERATION(Result, Name, WhenNotRunning, Parameters, Arguments) \
  static_assert(std::is_same_v<decltype(::Name), Result Parameters>,            \
                "the table's row for " #Name " is not its declaration in shadekit.h");
#include "operation_table.h"
#undef SHADEKIT_OPERATION

#define SHADEKIT_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#define SHADEKIT_OPERATION(Result, Name, WhenNotRunning, Parameters, Arguments)            \
  Result Name Parameters {                                                                 \
    return shadekit::Run<Result>(#Name, shadekit::WhenNotRunning,                          \
                                 shadekit::operations::Name SHADEKIT_ARGUMENTS Arguments); \
  }
#include "operation_table.h"
#undef SHADEKIT_OPERATION
#undef SHADEKIT_ARGUMENTS

// The log's own two functions are outside the table: they are neither traced
// nor watched, so what a program does with its failure lines never shows in
// its call trace.
void SetLogCallback(void (*callback)(const char* line, void* user), void* user) {
  shadekit::SetLogDestination(callback, user);
}

const char* GetLastFailure() { return shadekit::LastFailure(); }
