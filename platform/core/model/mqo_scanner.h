// The Metasequoia text format's lexical rules, shared by the parser's files:
// the limits, character classes, how a number ends, quoting for messages,
// and LineScanner, the tokens of one line.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/decimal_reader.h"

namespace shadekit::mqo {

// Longest line read; the modeller writes a few hundred bytes at most, and a
// face of tens of thousands of points still fits.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// No count may pass 2^31 - 1, so no model that loads needs a larger file;
// one of that size is refused before it is read.
inline constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t{1} << 31;

inline constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

inline constexpr float kDefaultFacetDegrees = 59.5f;

// Shortest possible item lines, which bound how much a declared count may
// reserve: "0 0 0\n" and "2 V(0 1)\n".
inline constexpr std::size_t kShortestVertexLine = 6;

inline constexpr std::size_t kShortestFaceLine = 9;

inline constexpr std::size_t kMaxQuotedInError = 24;

// Space, tab, the CR of CRLF and other control bytes separate tokens.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Letters, digits and '_', by table: words are read byte by byte.
inline constexpr std::array<bool, 256> kWordChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

inline bool IsWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

inline char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Inline, so that the length test against a literal decides most calls.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

inline constexpr std::string_view kNulByteCause = "NUL byte in text (not a text model)";

inline constexpr std::string_view kNoModelCause = "no model to fill";

// "FILE:LINE: cause", the form of every error but those of opening and reading.
inline std::string LocatedError(std::string_view fileName, std::uint64_t line,
                                std::string_view cause) {
  std::string error(fileName);
  error.append(":").append(std::to_string(line)).append(": ").append(cause);
  return error;
}

// Line of the first NUL byte, 0 when there is none.
inline std::uint64_t FirstNulByteLine(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (!nul) return 0;
  const auto* end = static_cast<const char*>(nul);
  return 1 + static_cast<std::uint64_t>(std::count(text.data(), end, '\n'));
}

// A token as it appears in an error: quoted, cut short, control bytes masked
// so the message stays on one line.
inline std::string Quote(std::string_view token) {
  if (token.empty()) return "end of line";
  std::string quoted = "'";
  for (std::size_t i = 0; i < token.size() && i < kMaxQuotedInError; ++i) {
    const auto byte = static_cast<unsigned char>(token[i]);
    quoted += (byte < 0x20 || byte == 0x7F) ? '?' : token[i];
  }
  if (token.size() > kMaxQuotedInError) quoted += "...";
  quoted += "'";
  return quoted;
}

// Whether a line opens a nested chunk: it ends in '{'. Braces anywhere else,
// such as in quoted file names, open nothing.
inline bool LineOpensChunk(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return end > 0 && line[end - 1] == '{';
}

// A number must end where a token ends.
inline bool EndsToken(const char* cursor, const char* end) {
  return cursor == end || IsBlank(*cursor) || *cursor == ')';
}

// Tokens of one line, the cursor always past any blanks: every query looks
// at the next token directly, and each token's blanks are skipped once.
// Lines come from a LineSource, so a '\n' follows each, on which the number
// readers stop. Scans run on a local pointer, as a byte read through the
// member could be the member itself, which would keep the compiler storing
// it every step.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line)
      : cursor_(line.data()), end_(line.data() + line.size()), size_(line.size()) {
    MoveTo(cursor_);
  }

  bool AtEnd() const { return cursor_ == end_; }
  // The next character, '\0' at the end.
  char Peek() const { return cursor_ != end_ ? *cursor_ : '\0'; }
  bool Consume(char c) {
    if (Peek() != c) return false;
    MoveTo(cursor_ + 1);
    return true;
  }
  std::string_view Word() {
    const char* start = cursor_;
    const char* cursor = start;
    while (cursor != end_ && IsWordChar(*cursor)) ++cursor;
    MoveTo(cursor);
    return std::string_view(start, static_cast<std::size_t>(cursor - start));
  }
  // The next token for an error message, not consumed.
  std::string_view UpcomingToken() const {
    const char* end = cursor_;
    while (end != end_ && !IsBlank(*end) && *end != ')' && *end != '(') ++end;
    if (end == cursor_ && end != end_) ++end;
    return std::string_view(cursor_, static_cast<std::size_t>(end - cursor_));
  }
  // Quoted string without its quotes, blanks inside kept; false when no
  // string starts here or it is not closed on this line.
  bool Quoted(std::string_view* text) {
    if (Peek() != '"') return false;
    const char* open = cursor_ + 1;
    const auto* close =
        static_cast<const char*>(std::memchr(open, '"', static_cast<std::size_t>(end_ - open)));
    if (!close) return false;
    *text = std::string_view(open, static_cast<std::size_t>(close - open));
    MoveTo(close + 1);
    return true;
  }
  // Moves past the next ')' outside quoted strings.
  bool SkipPastClosingParenthesis() {
    bool inQuotes = false;
    for (const char* cursor = cursor_; cursor != end_; ++cursor) {
      if (*cursor == '"') inQuotes = !inQuotes;
      if (*cursor == ')' && !inQuotes) {
        MoveTo(cursor + 1);
        return true;
      }
    }
    cursor_ = end_;
    return false;
  }
  const char* Cursor() const { return cursor_; }
  const char* End() const { return end_; }
  // Past a number that ends at `end`, if a token ends there.
  bool EndNumber(const char* end) {
    if (!EndsToken(end, end_)) return false;
    MoveTo(end);
    return true;
  }
  // To `cursor` and past the blanks after it.
  void MoveTo(const char* cursor) {
    while (cursor != end_ && IsBlank(*cursor)) ++cursor;
    cursor_ = cursor;
  }
  std::size_t Size() const { return size_; }

 private:
  const char* cursor_;
  const char* end_;
  std::size_t size_;
};

// After from_chars reports a float out of range: true (and the value) when it
// underflowed, which reads as the nearest float; false when it overflowed.
inline bool RecoverUnderflow(const char* first, const char* last, float* value) {
  double wide = 0.0;
  const auto [end, status] = std::from_chars(first, last, wide);
  if (status == std::errc{}) {
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    *value = static_cast<float>(wide);
    return true;
  }
  // Beyond double too: tiny when the exponent is negative or the integer
  // part is all zeros.
  const std::string_view token(first, static_cast<std::size_t>(end - first));
  const std::size_t exponent = token.find_first_of("eE");
  if (exponent != std::string_view::npos && exponent + 1 < token.size() &&
      token[exponent + 1] == '-') {
    *value = 0.0f;
    return true;
  }
  std::size_t digit = (token.size() > 0 && token[0] == '-') ? 1 : 0;
  while (digit < token.size() && token[digit] == '0') ++digit;
  if (digit == token.size() || token[digit] == '.' || digit == exponent) {
    *value = 0.0f;
    return true;
  }
  return false;
}

enum class FaceAttribute { kVertices, kMaterial, kUvs, kColors, kOther };

}  // namespace shadekit::mqo
