// Metasequoia text format (.mqo), read straight from the file's bytes: one
// pass over the lines, no copies of tokens, numbers by std::from_chars.
//
// Layout: two header lines, then root chunks. A chunk spanning lines ends its
// first line with '{' and closes at a line starting with '}'; chunks nest.
// Chunk and attribute names compare case-insensitively. Strings are quoted
// without escapes (a Shift-JIS trail byte may be a backslash, never a quote).
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include "model.h"
#include "model_mesh_builder.h"

namespace platform {
namespace {

// Longest line read; the modeller writes a few hundred bytes at most, and a
// face of tens of thousands of points still fits.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();
constexpr float kDefaultFacetDegrees = 59.5f;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
// Shortest possible item lines, which bound how much a declared count may
// reserve: "0 0 0\n" and "2 V(0 1)\n".
constexpr std::size_t kShortestVertexLine = 6;
constexpr std::size_t kShortestFaceLine = 9;
constexpr std::size_t kMaxQuotedInError = 24;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// A token as it appears in an error: quoted, cut short, control bytes masked
// so the message stays on one line.
std::string Quote(std::string_view token) {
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

// Whether a line opens a nested chunk: its last character outside quoted
// strings is '{'.
bool LineOpensChunk(std::string_view line) {
  bool inQuotes = false;
  char last = '\0';
  for (char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      last = c;
    } else if (!inQuotes && !IsBlank(c)) {
      last = c;
    }
  }
  return !inQuotes && last == '{';
}

// Tokens of one line.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line)
      : cursor_(line.data()), end_(line.data() + line.size()), size_(line.size()) {}

  void SkipBlanks() {
    while (cursor_ != end_ && IsBlank(*cursor_)) ++cursor_;
  }
  bool AtEnd() {
    SkipBlanks();
    return cursor_ == end_;
  }
  // The next character after blanks, '\0' at the end.
  char Peek() {
    SkipBlanks();
    return cursor_ != end_ ? *cursor_ : '\0';
  }
  bool Consume(char c) {
    if (Peek() != c) return false;
    ++cursor_;
    return true;
  }
  std::string_view Word() {
    SkipBlanks();
    const char* start = cursor_;
    while (cursor_ != end_ && IsWordChar(*cursor_)) ++cursor_;
    return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
  }
  // The next token for an error message, not consumed.
  std::string_view UpcomingToken() {
    SkipBlanks();
    const char* end = cursor_;
    while (end != end_ && !IsBlank(*end) && *end != ')' && *end != '(') ++end;
    if (end == cursor_ && end != end_) ++end;
    return std::string_view(cursor_, static_cast<std::size_t>(end - cursor_));
  }
  // Quoted string without its quotes; false when no string starts here or it
  // is not closed on this line.
  bool Quoted(std::string_view* text) {
    if (!Consume('"')) return false;
    const auto* close = static_cast<const char*>(
        std::memchr(cursor_, '"', static_cast<std::size_t>(end_ - cursor_)));
    if (!close) return false;
    *text = std::string_view(cursor_, static_cast<std::size_t>(close - cursor_));
    cursor_ = close + 1;
    return true;
  }
  // Moves past the next ')' outside quoted strings.
  bool SkipPastClosingParenthesis() {
    bool inQuotes = false;
    for (; cursor_ != end_; ++cursor_) {
      if (*cursor_ == '"') inQuotes = !inQuotes;
      if (*cursor_ == ')' && !inQuotes) {
        ++cursor_;
        return true;
      }
    }
    return false;
  }
  const char* Cursor() const { return cursor_; }
  const char* End() const { return end_; }
  void MoveTo(const char* cursor) { cursor_ = cursor; }
  std::size_t Size() const { return size_; }

 private:
  const char* cursor_;
  const char* end_;
  std::size_t size_;
};

// A number must end where a token ends.
bool EndsToken(const char* cursor, const char* end) {
  return cursor == end || IsBlank(*cursor) || *cursor == ')';
}

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

constexpr std::uint64_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

// Eight bytes at once (little-endian hosts): how many of them, from the
// first, are decimal digits. Exact for the first non-digit, as no borrow or
// carry reaches it from the digits before it.
int LeadingDigitCount(std::uint64_t bytes) {
  const std::uint64_t nonDigits =
      ((bytes + 0x4646464646464646ull) | (bytes - 0x3030303030303030ull)) & 0x8080808080808080ull;
  return nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
}

// Value of the first `count` (1 to 8) digit bytes.
std::uint32_t LeadingDigitsValue(std::uint64_t bytes, int count) {
  bytes <<= 8 * (8 - count);  // the digits to the top; zeros lead
  bytes = ((bytes & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  bytes = ((bytes & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((bytes & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

// Reads a run of up to 8 digits from cursor, false when it may be longer or
// fewer than 8 bytes of the text remain.
bool ReadDigitRun(const char** cursor, const char* lineEnd, const char* textEnd,
                  std::uint32_t* value, int* count) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (textEnd - *cursor < 8) return false;
  std::uint64_t bytes;
  std::memcpy(&bytes, *cursor, sizeof(bytes));
  const int digits = std::min<std::ptrdiff_t>(LeadingDigitCount(bytes), lineEnd - *cursor);
  if (digits == 8) return false;
  *value = digits == 0 ? 0 : LeadingDigitsValue(bytes, digits);
  *count = digits;
  *cursor += digits;
  return true;
}

// The same, a digit at a time; false past 9 digits.
bool ReadDigitRunSlowly(const char** cursor, const char* lineEnd, std::uint32_t* value,
                        int* count) {
  constexpr int kMaxDigits = 9;
  std::uint32_t run = 0;
  int digits = 0;
  for (const char* at = *cursor; at != lineEnd && IsDigit(*at); ++at) {
    if (++digits > kMaxDigits) return false;
    run = run * 10 + static_cast<std::uint32_t>(*at - '0');
  }
  *value = run;
  *count = digits;
  *cursor += digits;
  return true;
}

bool ReadDigits(const char** cursor, const char* lineEnd, const char* textEnd,
                std::uint32_t* value, int* count) {
  return ReadDigitRun(cursor, lineEnd, textEnd, value, count) ||
         ReadDigitRunSlowly(cursor, lineEnd, value, count);
}

// The short decimals the modeller writes ("-12.3456") without from_chars:
// with the digits in 24 bits and a power of ten a float holds exactly, one
// float division is correctly rounded (Clinger's fast path), so the value is
// the same. Anything else (exponents, long digit runs) returns false.
bool ParseShortDecimal(const char* first, const char* lineEnd, const char* textEnd,
                       float* value, const char** end) {
  constexpr int kMaxDigits = 9;
  const char* cursor = first;
  const bool negative = cursor != lineEnd && *cursor == '-';
  if (negative) ++cursor;
  std::uint32_t mantissa = 0;
  int digits = 0;
  if (!ReadDigits(&cursor, lineEnd, textEnd, &mantissa, &digits)) return false;
  int fractionDigits = 0;
  if (cursor != lineEnd && *cursor == '.') {
    ++cursor;
    std::uint32_t fraction = 0;
    if (!ReadDigits(&cursor, lineEnd, textEnd, &fraction, &fractionDigits) ||
        digits + fractionDigits > kMaxDigits) {
      return false;
    }
    mantissa = mantissa * static_cast<std::uint32_t>(kPowersOfTen[fractionDigits]) + fraction;
    digits += fractionDigits;
  }
  if (digits == 0 || mantissa > (1u << 24)) return false;
  if (cursor != lineEnd && (*cursor == 'e' || *cursor == 'E')) return false;
  const float magnitude =
      static_cast<float>(mantissa) / static_cast<float>(kPowersOfTen[fractionDigits]);
  *value = negative ? -magnitude : magnitude;
  *end = cursor;
  return true;
}

// Integers of up to 9 digits, which cannot overflow; false for anything
// else, left to from_chars.
bool ParseShortInteger(const char* first, const char* lineEnd, const char* textEnd,
                       std::int64_t* value, const char** end) {
  const char* cursor = first;
  const bool negative = cursor != lineEnd && *cursor == '-';
  if (negative) ++cursor;
  std::uint32_t magnitude = 0;
  int digits = 0;
  if (!ReadDigits(&cursor, lineEnd, textEnd, &magnitude, &digits) || digits == 0) return false;
  *value = negative ? -static_cast<std::int64_t>(magnitude) : magnitude;
  *end = cursor;
  return true;
}

// After from_chars reports a float out of range: true (and the value) when it
// underflowed, which reads as the nearest float; false when it overflowed.
bool RecoverUnderflow(const char* first, const char* last, float* value) {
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

bool IsSupportedVersion(std::string_view version) {
  return version == "1.0" || version == "1.1" || version == "1.2";
}

class ModelParser {
 public:
  ModelParser(std::string_view text, std::string_view fileName, Model* model)
      : text_(text), fileName_(fileName), model_(model), builder_(model) {}

  bool Parse();
  const std::string& error() const { return error_; }

 private:
  struct ObjectSettings {
    bool visible = true;
    bool smooth = true;
    float facetDegrees = kDefaultFacetDegrees;
    std::int64_t mirror = 0;
    std::int64_t mirrorAxis = -1;  // -1: not given
  };

  bool ReadLine(std::string_view* line);
  bool Fail(std::string_view cause);
  bool FailAtLine(std::uint64_t line, std::string_view cause);
  bool UnexpectedEnd(std::string_view chunk, std::uint64_t openedAt);

  bool CheckNoNulByte();
  bool ReadHeader();
  bool SkipChunk(std::string_view name, std::uint64_t openedAt);
  bool ParseMaterials(LineScanner& header);
  bool ParseMaterialLine(LineScanner& line);
  bool ParseObject(LineScanner& header);
  bool ParseObjectSetting(std::string_view key, LineScanner& line, ObjectSettings* settings,
                          bool* known);
  bool ParseVertices(LineScanner& header);
  bool ParseFaces(LineScanner& header);
  bool ParseFaceLine(LineScanner& line);
  bool ParseFaceList(LineScanner& line, std::string_view attribute, std::size_t valueCount,
                     std::size_t base);

  bool ReadFloat(LineScanner& line, std::string_view what, float* value);
  bool ReadInteger(LineScanner& line, std::string_view what, std::int64_t* value);
  bool ReadCount(LineScanner& line, std::string_view chunk, std::int64_t* count);
  bool ReadQuoted(LineScanner& line, std::string_view what, std::string_view* text);
  bool ExpectOpenBrace(LineScanner& line, std::string_view chunk);
  bool ExpectLineEnd(LineScanner& line, std::string_view after);
  bool ExpectClosingParenthesis(LineScanner& line, std::string_view attribute);
  bool SkipAttribute(LineScanner& line, std::string_view attribute);
  bool CheckTotals();

  std::size_t RemainingBytes() const { return text_.size() - position_; }
  const char* TextEnd() const { return text_.data() + text_.size(); }

  std::string_view text_;
  std::string_view fileName_;
  Model* model_;
  ModelMeshBuilder builder_;
  std::size_t position_ = 0;
  std::uint64_t lineNumber_ = 0;
  std::string error_;

  // The object being read.
  std::vector<std::array<float, 3>> positions_;
  std::vector<ObjectFace> faces_;
  std::vector<std::uint32_t> cornerVertices_;
  std::vector<std::array<float, 2>> cornerUvs_;
  std::vector<std::uint32_t> cornerColors_;
  std::int64_t objectFaces_ = 0;
  std::int64_t objectTriangles_ = 0;
  std::int64_t objectLines_ = 0;

  // Whole-file totals, kept wide so no count can wrap before it is checked.
  std::int64_t totalVertices_ = 0;
  std::int64_t totalFaces_ = 0;
  std::int64_t totalTriangles_ = 0;
  std::int64_t totalLines_ = 0;
  std::uint64_t totalDrawnTriangles_ = 0;
};

bool ModelParser::ReadLine(std::string_view* line) {
  if (position_ >= text_.size()) return false;
  const char* start = text_.data() + position_;
  const auto* newline =
      static_cast<const char*>(std::memchr(start, '\n', text_.size() - position_));
  const std::size_t length =
      newline ? static_cast<std::size_t>(newline - start) : text_.size() - position_;
  ++lineNumber_;
  if (length > kMaxLineBytes) {
    Fail("line longer than 1 MiB (1048576 bytes)");
    return false;
  }
  *line = std::string_view(start, length);
  position_ += newline ? length + 1 : length;
  return true;
}

bool ModelParser::FailAtLine(std::uint64_t line, std::string_view cause) {
  if (error_.empty()) {
    error_.append(fileName_).append(":").append(std::to_string(line)).append(": ").append(cause);
  }
  return false;
}

bool ModelParser::Fail(std::string_view cause) {
  return FailAtLine(lineNumber_ == 0 ? 1 : lineNumber_, cause);
}

bool ModelParser::UnexpectedEnd(std::string_view chunk, std::uint64_t openedAt) {
  if (!error_.empty()) return false;  // ReadLine already failed on an over-long line
  return Fail("unexpected end of file: " + Quote(chunk) + " chunk opened at line " +
              std::to_string(openedAt) + " is not closed (expected '}')");
}

bool ModelParser::CheckNoNulByte() {
  const void* nul = std::memchr(text_.data(), '\0', text_.size());
  if (!nul) return true;
  const auto* end = static_cast<const char*>(nul);
  const auto line = 1 + static_cast<std::uint64_t>(std::count(text_.data(), end, '\n'));
  return FailAtLine(line, "NUL byte in text (not a text model)");
}

bool ModelParser::ReadFloat(LineScanner& line, std::string_view what, float* value) {
  line.SkipBlanks();
  const char* first = line.Cursor();
  const char* shortEnd = nullptr;
  if (ParseShortDecimal(first, line.End(), TextEnd(), value, &shortEnd) &&
      EndsToken(shortEnd, line.End())) {
    line.MoveTo(shortEnd);
    return true;
  }
  const auto [end, status] = std::from_chars(first, line.End(), *value);
  if (status == std::errc::result_out_of_range) {
    if (!RecoverUnderflow(first, end, value)) {
      return Fail(std::string(what) + " out of range, found " + Quote(line.UpcomingToken()));
    }
  } else if (status != std::errc{} || !EndsToken(end, line.End())) {
    return Fail("expected " + std::string(what) + ", found " + Quote(line.UpcomingToken()));
  }
  if (!std::isfinite(*value)) {
    return Fail(std::string(what) + " is not a finite number, found " +
                Quote(line.UpcomingToken()));
  }
  line.MoveTo(end);
  return true;
}

bool ModelParser::ReadInteger(LineScanner& line, std::string_view what, std::int64_t* value) {
  line.SkipBlanks();
  const char* shortEnd = nullptr;
  if (ParseShortInteger(line.Cursor(), line.End(), TextEnd(), value, &shortEnd) &&
      EndsToken(shortEnd, line.End())) {
    line.MoveTo(shortEnd);
    return true;
  }
  const auto [end, status] = std::from_chars(line.Cursor(), line.End(), *value);
  if (status == std::errc::result_out_of_range) {
    return Fail(std::string(what) + " out of range, found " + Quote(line.UpcomingToken()));
  }
  if (status != std::errc{} || !EndsToken(end, line.End())) {
    return Fail("expected " + std::string(what) + ", found " + Quote(line.UpcomingToken()));
  }
  line.MoveTo(end);
  return true;
}

bool ModelParser::ReadCount(LineScanner& line, std::string_view chunk, std::int64_t* count) {
  const std::string what = "the " + std::string(chunk) + " count";
  if (!ReadInteger(line, what, count)) return false;
  if (*count < 0 || *count > kMaxCount) {
    return Fail(what + " " + std::to_string(*count) + " out of range (0 to 2147483647)");
  }
  return true;
}

bool ModelParser::ReadQuoted(LineScanner& line, std::string_view what, std::string_view* text) {
  if (line.Peek() != '"') {
    return Fail("expected " + std::string(what) + " in quotes, found " +
                Quote(line.UpcomingToken()));
  }
  if (!line.Quoted(text)) return Fail("unterminated string (expected closing '\"')");
  return true;
}

bool ModelParser::ExpectOpenBrace(LineScanner& line, std::string_view chunk) {
  if (!line.Consume('{')) {
    return Fail("expected '{' to open the " + std::string(chunk) + " chunk, found " +
                Quote(line.UpcomingToken()));
  }
  return ExpectLineEnd(line, "'{'");
}

bool ModelParser::ExpectLineEnd(LineScanner& line, std::string_view after) {
  if (line.AtEnd()) return true;
  return Fail("expected end of line after " + std::string(after) + ", found " +
              Quote(line.UpcomingToken()));
}

bool ModelParser::ExpectClosingParenthesis(LineScanner& line, std::string_view attribute) {
  if (line.Consume(')')) return true;
  return Fail("expected ')' to close " + std::string(attribute) + "(...), found " +
              Quote(line.UpcomingToken()));
}

bool ModelParser::SkipAttribute(LineScanner& line, std::string_view attribute) {
  if (line.SkipPastClosingParenthesis()) return true;
  return Fail("expected ')' to close " + Quote(attribute) + "(...)");
}

bool ModelParser::Parse() {
  *model_ = Model{};
  if (!CheckNoNulByte() || !ReadHeader()) return false;
  std::string_view text;
  while (ReadLine(&text)) {
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') return Fail("unexpected '}' outside any chunk");
    const std::string_view key = line.Word();
    if (EqualsIgnoreCase(key, "Eof")) break;
    if (EqualsIgnoreCase(key, "Material")) {
      if (!ParseMaterials(line)) return false;
    } else if (EqualsIgnoreCase(key, "Object")) {
      if (!ParseObject(line)) return false;
    } else if (LineOpensChunk(text)) {
      // Scene (camera, lights), BackImage, Blob, Thumbnail and whatever a
      // newer modeller adds: nothing in them is drawn.
      if (!SkipChunk(key.empty() ? "unnamed" : key, lineNumber_)) return false;
    }
    // Any other root line (IncludeXml "file.mqx", CodePage ...) carries no geometry.
  }
  if (!error_.empty()) return false;  // an over-long line ended the loop
  if (!CheckTotals()) return false;
  builder_.Finish();
  return true;
}

bool ModelParser::ReadHeader() {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
  std::string_view text;
  if (!ReadLine(&text)) {
    return error_.empty() ? Fail("empty file (expected 'Metasequoia Document')") : false;
  }
  LineScanner first(text);
  if (!EqualsIgnoreCase(first.Word(), "Metasequoia") ||
      !EqualsIgnoreCase(first.Word(), "Document") || !first.AtEnd()) {
    return Fail("expected 'Metasequoia Document' on the first line");
  }
  if (!ReadLine(&text)) {
    return error_.empty() ? Fail("unexpected end of file (expected 'Format Text Ver 1.0')")
                          : false;
  }
  LineScanner second(text);
  if (!EqualsIgnoreCase(second.Word(), "Format")) {
    return Fail("expected 'Format Text Ver 1.0' on the second line, found " + Quote(text));
  }
  const std::string_view format = second.Word();
  if (!EqualsIgnoreCase(format, "Text")) {
    return Fail("unsupported format " + Quote(format) + " (only 'Format Text' is read)");
  }
  if (!EqualsIgnoreCase(second.Word(), "Ver")) {
    return Fail("expected 'Ver' after 'Format Text', found " + Quote(second.UpcomingToken()));
  }
  const std::string_view version = second.UpcomingToken();
  if (!IsSupportedVersion(version)) {
    return Fail("unsupported version " + Quote(version) + " (expected Ver 1.0 to 1.2)");
  }
  second.MoveTo(version.data() + version.size());
  return ExpectLineEnd(second, "the version");
}

bool ModelParser::SkipChunk(std::string_view name, std::uint64_t openedAt) {
  std::uint64_t depth = 1;
  std::string_view text;
  while (ReadLine(&text)) {
    LineScanner line(text);
    if (line.Peek() == '}') {
      if (--depth == 0) return true;
    } else if (LineOpensChunk(text)) {
      ++depth;
    }
  }
  return UnexpectedEnd(name, openedAt);
}

bool ModelParser::ParseMaterials(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "Material", &declared) || !ExpectOpenBrace(header, "Material")) {
    return false;
  }
  std::int64_t read = 0;
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("Material", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (LineOpensChunk(text)) {
      if (!SkipChunk(line.Word(), lineNumber_)) return false;
      continue;
    }
    if (read == declared) {
      return Fail("more materials than the " + std::to_string(declared) +
                  " declared (expected '}')");
    }
    if (!ParseMaterialLine(line)) return false;
    ++read;
  }
  if (read != declared) {
    return Fail("Material chunk holds " + std::to_string(read) + " materials, " +
                std::to_string(declared) + " declared");
  }
  if (model_->materials.size() > static_cast<std::size_t>(kMaxCount)) {
    return Fail("more than 2147483647 materials");
  }
  return true;
}

// "name" shader(3) col(r g b a) dif(d) amb(a) emi(e) spc(s) power(p) tex("file") ...
bool ModelParser::ParseMaterialLine(LineScanner& line) {
  ModelMaterial material;
  std::string_view name;
  if (!ReadQuoted(line, "a material name", &name)) return false;
  material.name = name;
  while (!line.AtEnd()) {
    const std::string_view attribute = line.Word();
    if (attribute.empty()) {
      return Fail("expected a material attribute such as col(...), found " +
                  Quote(line.UpcomingToken()));
    }
    if (!line.Consume('(')) return Fail("expected '(' after " + Quote(attribute));
    float* single = nullptr;
    if (EqualsIgnoreCase(attribute, "dif")) single = &material.diffuse;
    else if (EqualsIgnoreCase(attribute, "amb")) single = &material.ambient;
    else if (EqualsIgnoreCase(attribute, "emi")) single = &material.emissive;
    else if (EqualsIgnoreCase(attribute, "spc")) single = &material.specular;
    else if (EqualsIgnoreCase(attribute, "power")) single = &material.power;

    if (single) {
      if (!ReadFloat(line, "a material value", single)) return false;
    } else if (EqualsIgnoreCase(attribute, "col")) {
      for (float& channel : material.color) {
        if (!ReadFloat(line, "a colour channel", &channel)) return false;
      }
    } else if (EqualsIgnoreCase(attribute, "tex")) {
      std::string_view texture;
      if (!ReadQuoted(line, "a texture file name", &texture)) return false;
      material.texture = texture;
    } else {
      if (!SkipAttribute(line, attribute)) return false;
      continue;
    }
    if (!ExpectClosingParenthesis(line, attribute)) return false;
  }
  model_->materials.push_back(std::move(material));
  return true;
}

bool ModelParser::ParseObjectSetting(std::string_view key, LineScanner& line,
                                     ObjectSettings* settings, bool* known) {
  *known = true;
  std::int64_t integer = 0;
  if (EqualsIgnoreCase(key, "visible")) {
    if (!ReadInteger(line, "a visible flag", &integer)) return false;
    settings->visible = integer != 0;
  } else if (EqualsIgnoreCase(key, "shading")) {
    if (!ReadInteger(line, "a shading mode", &integer)) return false;
    settings->smooth = integer != 0;
  } else if (EqualsIgnoreCase(key, "facet")) {
    if (!ReadFloat(line, "a smoothing angle", &settings->facetDegrees)) return false;
  } else if (EqualsIgnoreCase(key, "mirror")) {
    if (!ReadInteger(line, "a mirror mode", &settings->mirror)) return false;
  } else if (EqualsIgnoreCase(key, "mirror_axis")) {
    if (!ReadInteger(line, "mirror axis bits", &settings->mirrorAxis)) return false;
  } else if (EqualsIgnoreCase(key, "mirror_dis")) {
    // How far from the plane the modeller joins the halves. Checked, not
    // used: the halves here share the vertices that lie on the plane.
    float distance = 0.0f;
    if (!ReadFloat(line, "a mirror distance", &distance)) return false;
  } else {
    *known = false;
    return true;
  }
  return ExpectLineEnd(line, Quote(key));
}

bool ModelParser::ParseObject(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::string_view name;
  if (!ReadQuoted(header, "an object name", &name) || !ExpectOpenBrace(header, "Object")) {
    return false;
  }
  ObjectSettings settings;
  positions_.clear();
  faces_.clear();
  cornerVertices_.clear();
  cornerUvs_.clear();
  cornerColors_.clear();
  objectFaces_ = objectTriangles_ = objectLines_ = 0;
  bool haveVertices = false;
  bool haveFaces = false;

  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("Object", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    const std::string_view key = line.Word();
    if (EqualsIgnoreCase(key, "vertex")) {
      if (haveVertices) return Fail("second vertex chunk in one object");
      if (!ParseVertices(line)) return false;
      haveVertices = true;
    } else if (EqualsIgnoreCase(key, "face")) {
      if (haveFaces) return Fail("second face chunk in one object");
      if (!ParseFaces(line)) return false;
      haveFaces = true;
    } else {
      bool known = false;
      if (!ParseObjectSetting(key, line, &settings, &known)) return false;
      // Other settings (scale, color, patch ...) take one line; chunks such
      // as vertexattr or BVertex are skipped whole.
      if (!known && LineOpensChunk(text) &&
          !SkipChunk(key.empty() ? "unnamed" : key, lineNumber_)) {
        return false;
      }
    }
  }
  if (objectTriangles_ > kMaxCount) return Fail("object holds more than 2147483647 triangles");

  ModelObject object;
  object.name = name;
  object.visible = settings.visible;
  if (settings.mirror != 0) {
    object.mirrorAxes = settings.mirrorAxis < 0 ? 1 : static_cast<int>(settings.mirrorAxis & 7);
  }
  object.vertices = static_cast<int>(positions_.size());
  object.faces = static_cast<int>(objectFaces_);
  object.triangles = static_cast<int>(objectTriangles_);
  object.lines = static_cast<int>(objectLines_);

  if (object.visible) {
    ObjectGeometry geometry;
    geometry.positions = positions_;
    geometry.faces = faces_;
    geometry.cornerVertices = cornerVertices_;
    geometry.cornerUvs = cornerUvs_;
    geometry.cornerColors = cornerColors_;
    geometry.smooth = settings.smooth;
    geometry.facetDegrees = settings.facetDegrees;
    geometry.mirrorAxes = object.mirrorAxes;
    std::uint64_t drawn = 0;
    std::string cause;
    if (!builder_.AddObject(geometry, &drawn, &cause)) return FailAtLine(openedAt, cause);
    if (drawn > static_cast<std::uint64_t>(kMaxCount)) {
      return FailAtLine(openedAt, "object draws more than 2147483647 triangles");
    }
    object.drawnTriangles = static_cast<int>(drawn);
    totalDrawnTriangles_ += drawn;
  }
  totalVertices_ += object.vertices;
  totalFaces_ += object.faces;
  totalTriangles_ += object.triangles;
  totalLines_ += object.lines;
  model_->objects.push_back(std::move(object));
  return true;
}

bool ModelParser::ParseVertices(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "vertex", &declared) || !ExpectOpenBrace(header, "vertex")) return false;
  positions_.reserve(std::min(static_cast<std::size_t>(declared),
                              RemainingBytes() / kShortestVertexLine));
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("vertex", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (positions_.size() == static_cast<std::size_t>(declared)) {
      return Fail("more vertices than the " + std::to_string(declared) +
                  " declared (expected '}')");
    }
    std::array<float, 3> position;
    for (float& coordinate : position) {
      if (!ReadFloat(line, "a vertex coordinate", &coordinate)) return false;
    }
    if (!ExpectLineEnd(line, "three vertex coordinates")) return false;
    positions_.push_back(position);
  }
  if (positions_.size() != static_cast<std::size_t>(declared)) {
    return Fail("vertex chunk holds " + std::to_string(positions_.size()) + " vertices, " +
                std::to_string(declared) + " declared");
  }
  return true;
}

bool ModelParser::ParseFaces(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "face", &declared) || !ExpectOpenBrace(header, "face")) return false;
  faces_.reserve(std::min(static_cast<std::size_t>(declared),
                          RemainingBytes() / kShortestFaceLine));
  // Mostly quads; each point takes at least two bytes.
  const std::size_t corners = std::min(static_cast<std::size_t>(declared) * 4,
                                       RemainingBytes() / 2);
  cornerVertices_.reserve(corners);
  cornerUvs_.reserve(corners);
  cornerColors_.reserve(corners);
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("face", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (objectFaces_ == declared) {
      return Fail("more faces than the " + std::to_string(declared) + " declared (expected '}')");
    }
    if (!ParseFaceLine(line)) return false;
    ++objectFaces_;
  }
  if (objectFaces_ != declared) {
    return Fail("face chunk holds " + std::to_string(objectFaces_) + " faces, " +
                std::to_string(declared) + " declared");
  }
  return true;
}

// n V(v...) M(m) UV(u v ...) COL(packed ...) with any other attribute skipped.
bool ModelParser::ParseFaceLine(LineScanner& line) {
  std::int64_t pointCount = 0;
  if (!ReadInteger(line, "a face's point count", &pointCount)) return false;
  if (pointCount < 2) {
    return Fail("face of " + std::to_string(pointCount) + " point(s) (expected at least 2)");
  }
  // Each point takes at least two bytes of V(...), so a count beyond the line
  // is refused before anything is sized by it.
  if (static_cast<std::uint64_t>(pointCount) > line.Size()) {
    return Fail("face declares " + std::to_string(pointCount) +
                " points, more than its line can hold");
  }
  const std::size_t count = static_cast<std::size_t>(pointCount);
  const std::size_t base = cornerVertices_.size();
  if (base + count > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("object holds more than 2^32 face points");
  }
  cornerVertices_.resize(base + count);
  cornerUvs_.resize(base + count, {0.0f, 0.0f});
  cornerColors_.resize(base + count, kWhite);

  int material = -1;
  bool haveVertices = false;
  bool haveMaterial = false;
  bool haveUvs = false;
  bool haveColors = false;
  while (!line.AtEnd()) {
    const std::string_view attribute = line.Word();
    if (attribute.empty()) {
      return Fail("expected a face attribute such as V(...), found " +
                  Quote(line.UpcomingToken()));
    }
    if (!line.Consume('(')) return Fail("expected '(' after " + Quote(attribute));
    bool* seen = nullptr;
    switch (attribute.size() == 1 ? ToLower(attribute[0]) : '\0') {
      case 'v': seen = &haveVertices; break;
      case 'm': seen = &haveMaterial; break;
      default:
        if (EqualsIgnoreCase(attribute, "UV")) seen = &haveUvs;
        else if (EqualsIgnoreCase(attribute, "COL")) seen = &haveColors;
    }
    if (!seen) {
      if (!SkipAttribute(line, attribute)) return false;
      continue;
    }
    if (*seen) return Fail("second " + Quote(attribute) + " in one face");
    *seen = true;
    if (seen == &haveMaterial) {
      std::int64_t index = 0;
      if (!ReadInteger(line, "a material index", &index)) return false;
      const auto materialCount = static_cast<std::int64_t>(model_->materials.size());
      if (index < -1 || index >= materialCount) {
        return Fail("material index " + std::to_string(index) + " out of range (" +
                    std::to_string(materialCount) + " materials)");
      }
      material = static_cast<int>(index);
      if (!ExpectClosingParenthesis(line, attribute)) return false;
    } else {
      const std::size_t valueCount = seen == &haveUvs ? 2 * count : count;
      if (!ParseFaceList(line, attribute, valueCount, base)) return false;
    }
  }
  if (!haveVertices) return Fail("face without V(...) (expected its vertex indices)");

  if (count == 2) {
    // A line between two points: counted, not drawn.
    ++objectLines_;
    cornerVertices_.resize(base);
    cornerUvs_.resize(base);
    cornerColors_.resize(base);
    return true;
  }
  faces_.push_back(ObjectFace{static_cast<std::uint32_t>(base),
                              static_cast<std::uint32_t>(count), material});
  objectTriangles_ += pointCount - 2;
  return true;
}

// The values of V, UV or COL: exactly valueCount of them, then ')'.
bool ModelParser::ParseFaceList(LineScanner& line, std::string_view attribute,
                                std::size_t valueCount, std::size_t base) {
  const bool vertices = attribute.size() == 1;
  const bool uvs = attribute.size() == 2;
  std::size_t read = 0;
  while (!line.Consume(')')) {
    if (read == valueCount) {
      return Fail(std::string(attribute) + "(...) lists more than the " +
                  std::to_string(valueCount) + " values of the face's points (expected ')')");
    }
    if (uvs) {
      float value = 0.0f;
      if (!ReadFloat(line, "a texture coordinate or ')'", &value)) return false;
      cornerUvs_[base + read / 2][read % 2] = value;
    } else {
      std::int64_t value = 0;
      if (vertices) {
        if (!ReadInteger(line, "a vertex index or ')'", &value)) return false;
        if (value < 0 || static_cast<std::uint64_t>(value) >= positions_.size()) {
          return Fail("vertex index " + std::to_string(value) + " out of range (" +
                      std::to_string(positions_.size()) + " vertices)");
        }
        cornerVertices_[base + read] = static_cast<std::uint32_t>(value);
      } else {
        if (!ReadInteger(line, "a packed colour or ')'", &value)) return false;
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
          return Fail("packed colour " + std::to_string(value) +
                      " out of range (0 to 4294967295)");
        }
        cornerColors_[base + read] = static_cast<std::uint32_t>(value);
      }
    }
    ++read;
  }
  if (read != valueCount) {
    return Fail(std::string(attribute) + "(...) lists " + std::to_string(read) +
                " values, expected " + std::to_string(valueCount) + " for the face's points");
  }
  return true;
}

bool ModelParser::CheckTotals() {
  const std::uint64_t drawn = totalDrawnTriangles_;
  if (totalVertices_ > kMaxCount || totalFaces_ > kMaxCount || totalTriangles_ > kMaxCount ||
      totalLines_ > kMaxCount || drawn > static_cast<std::uint64_t>(kMaxCount) ||
      model_->objects.size() > static_cast<std::size_t>(kMaxCount)) {
    return Fail("model too large: a count exceeds 2147483647");
  }
  ModelCounts& counts = model_->counts;
  counts.objects = static_cast<int>(model_->objects.size());
  counts.visibleObjects = static_cast<int>(std::count_if(
      model_->objects.begin(), model_->objects.end(),
      [](const ModelObject& object) { return object.visible; }));
  counts.materials = static_cast<int>(model_->materials.size());
  counts.vertices = static_cast<int>(totalVertices_);
  counts.faces = static_cast<int>(totalFaces_);
  counts.triangles = static_cast<int>(totalTriangles_);
  counts.lines = static_cast<int>(totalLines_);
  counts.drawnTriangles = static_cast<int>(drawn);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* cause) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *cause = "cannot open: " + std::generic_category().message(errno);
    return false;
  }
  constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  text->clear();
  bool failed = false;
  for (;;) {
    const std::size_t used = text->size();
    text->resize(used + kChunkBytes);
    const std::size_t got = std::fread(text->data() + used, 1, kChunkBytes, file);
    text->resize(used + got);
    if (got < kChunkBytes) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  const int readError = errno;
  std::fclose(file);
  if (failed) {
    *cause = "cannot read: " + std::generic_category().message(readError);
    return false;
  }
  return true;
}

}  // namespace

bool ParseModel(std::string_view text, std::string_view fileName, Model* model,
                std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  error->clear();
  if (!model) {
    *error = std::string(fileName) + ":1: no model to fill";
    return false;
  }
  try {
    ModelParser parser(text, fileName, model);
    if (parser.Parse()) return true;
    *error = parser.error();
  } catch (const std::exception& exception) {
    // Allocation failures are the only throws on this path.
    *error = std::string(fileName) + ":1: cannot load: " + exception.what();
  }
  *model = Model{};
  return false;
}

bool LoadModelFile(const std::string& path, Model* model, std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  try {
    std::string text;
    std::string cause;
    if (!ReadWholeFile(path, &text, &cause)) {
      *error = path + ": " + cause;
      if (model) *model = Model{};
      return false;
    }
    return ParseModel(text, path, model, error);
  } catch (const std::exception& exception) {
    *error = path + ": cannot load: " + exception.what();
    return false;
  }
}

}  // namespace platform
