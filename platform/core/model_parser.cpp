// Metasequoia text format (.mqo), read straight from the bytes of a file (a
// window at a time) or of a text in memory: one pass over the lines, no
// copies of tokens, numbers by a short-decimal fast path with
// std::from_chars behind it.
//
// Layout: two header lines, then root chunks. A chunk spanning lines ends its
// first line with '{' and closes at a line starting with '}'; chunks nest.
// Chunk and attribute names compare case-insensitively. Strings are quoted
// without escapes (a Shift-JIS trail byte may be a backslash, never a quote).
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "decimal_reader.h"
#include "diagnostics.h"
#include "file_io.h"
#include "huge_pages.h"
#include "model.h"
#include "model_mesh_builder.h"

namespace platform {
namespace {

// Longest line read; the modeller writes a few hundred bytes at most, and a
// face of tens of thousands of points still fits.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();
constexpr float kDefaultFacetDegrees = 59.5f;
// Shortest possible item lines, which bound how much a declared count may
// reserve: "0 0 0\n" and "2 V(0 1)\n".
constexpr std::size_t kShortestVertexLine = 6;
constexpr std::size_t kShortestFaceLine = 9;
constexpr std::size_t kMaxQuotedInError = 24;

// Space, tab, the CR of CRLF and other control bytes separate tokens.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Letters, digits and '_', by table: words are read byte by byte.
constexpr std::array<bool, 256> kWordChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

bool IsWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Inline, so that the length test against a literal decides most calls.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kNulByteCause = "NUL byte in text (not a text model)";
constexpr std::string_view kNoModelCause = "no model to fill";

// "FILE:LINE: cause", the form of every error but those of opening and reading.
std::string LocatedError(std::string_view fileName, std::uint64_t line, std::string_view cause) {
  std::string error(fileName);
  error.append(":").append(std::to_string(line)).append(": ").append(cause);
  return error;
}

// Line of the first NUL byte, 0 when there is none.
std::uint64_t FirstNulByteLine(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (!nul) return 0;
  const auto* end = static_cast<const char*>(nul);
  return 1 + static_cast<std::uint64_t>(std::count(text.data(), end, '\n'));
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

// Whether a line opens a nested chunk: it ends in '{'. Braces anywhere else,
// such as in quoted file names, open nothing.
bool LineOpensChunk(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return end > 0 && line[end - 1] == '{';
}

// A number must end where a token ends.
bool EndsToken(const char* cursor, const char* end) {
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

// The material attributes holding one number.
float* SingleValueAttribute(ModelMaterial* material, std::string_view name) {
  struct Field {
    std::string_view name;
    float ModelMaterial::*value;
  };
  static constexpr Field kFields[] = {{"dif", &ModelMaterial::diffuse},
                                      {"amb", &ModelMaterial::ambient},
                                      {"emi", &ModelMaterial::emissive},
                                      {"spc", &ModelMaterial::specular},
                                      {"power", &ModelMaterial::power}};
  for (const Field& field : kFields) {
    if (EqualsIgnoreCase(name, field.name)) return &(material->*field.value);
  }
  return nullptr;
}

// The material attributes naming an image file.
std::string* ImageAttribute(ModelMaterial* material, std::string_view name) {
  if (EqualsIgnoreCase(name, "tex")) return &material->texture;
  if (EqualsIgnoreCase(name, "aplane")) return &material->alphaPlane;
  if (EqualsIgnoreCase(name, "bump")) return &material->bump;
  return nullptr;
}

enum class FaceAttribute { kVertices, kMaterial, kUvs, kColors, kOther };

// By length first: every face line names two or three of these.
FaceAttribute FaceAttributeNamed(std::string_view name) {
  switch (name.size()) {
    case 1:
      if (ToLower(name[0]) == 'v') return FaceAttribute::kVertices;
      if (ToLower(name[0]) == 'm') return FaceAttribute::kMaterial;
      break;
    case 2:
      if (EqualsIgnoreCase(name, "UV")) return FaceAttribute::kUvs;
      break;
    case 3:
      if (EqualsIgnoreCase(name, "COL")) return FaceAttribute::kColors;
      break;
  }
  return FaceAttribute::kOther;
}

bool IsSupportedVersion(std::string_view version) {
  return version == "1.0" || version == "1.1" || version == "1.2";
}

// Where the parser's lines come from: a text in memory, or a file read a
// window at a time. Read whole, a large file would need a buffer of its own
// size and a pass over memory that the parse then repeats; read in windows,
// its bytes are parsed while they are still in the cache.
class LineSource {
 public:
  // A text in memory, its NUL bytes looked for up front.
  explicit LineSource(std::string_view text)
      : size_(text.size()),
        base_(text.data()),
        begin_(text.data()),
        end_(text.data() + text.size()),
        atEnd_(true),
        nulByteLine_(FirstNulByteLine(text)) {}
  // An open file, of `size` bytes when that is known.
  LineSource(std::FILE* file, std::optional<std::uint64_t> size)
      : file_(file), size_(size), window_(new char[kWindowBytes + 1]) {
    base_ = begin_ = end_ = window_.get();
  }

  // The next line, without its '\n'. False at the end of the text, for a
  // line longer than kMaxLineBytes (then LineTooLong()), and once a file
  // turns out to hold a NUL byte or cannot be read. A '\n' follows every
  // line returned, even the text's last: the number readers stop on it.
  bool Next(std::string_view* line) {
    const auto held = static_cast<std::size_t>(end_ - begin_);
    const auto* newline =
        held ? static_cast<const char*>(std::memchr(begin_, '\n', held)) : nullptr;
    if (newline && static_cast<std::size_t>(newline - begin_) <= kMaxLineBytes) {
      *line = std::string_view(begin_, static_cast<std::size_t>(newline - begin_));
      begin_ = newline + 1;
      ++nextLine_;
      return true;
    }
    return NextAfterRefill(line);
  }
  bool LineTooLong() const { return lineTooLong_; }
  // Moves past `prefix` when the text starts with it.
  void SkipPrefix(std::string_view prefix);
  // Bytes not returned yet, as far as known: they bound what a declared
  // count may reserve.
  std::uint64_t RemainingBytes() const;
  // Bytes returned so far, line ends included, and in all when known.
  std::uint64_t ReturnedBytes() const {
    return baseOffset_ + static_cast<std::uint64_t>(begin_ - base_);
  }
  std::optional<std::uint64_t> TotalBytes() const { return size_; }

  // For a file: reads the rest, so that a NUL byte or a read error anywhere
  // in it is found whatever the parse did.
  void Drain();
  // Line of the first NUL byte found so far (in a text, the first of all);
  // 0: none.
  std::uint64_t NulByteLine() const { return nulByteLine_; }
  bool ReadFailed() const { return readFailed_; }
  int ReadError() const { return readError_; }

 private:
  // Read a cache-sized piece at a time, behind what is left of the last: a
  // longest line and its '\n' fit with a piece to spare, but ordinary lines
  // keep the bytes in use, and the memory touched, to the first piece or so.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 18;
  static constexpr std::size_t kWindowBytes = kMaxLineBytes + 1 + kPieceBytes;  // and a '\n'

  // Next() when no whole line is held: reads more, or ends the text.
  bool NextAfterRefill(std::string_view* line);
  // Moves the bytes not returned yet to the front and reads behind them.
  bool Refill();
  // Reads behind the first `kept` bytes of the window; false on a read error.
  bool ReadBehind(std::size_t kept);
  // Notes the first NUL byte in [first, end_), if any, and holds no bytes
  // from it on; `line` is the number of the line that starts at `lineStart`,
  // at or before `first`.
  bool FindNulByte(const char* lineStart, std::uint64_t line, const char* first);
  bool Stopped() const { return nulByteLine_ != 0 || readFailed_; }

  std::FILE* file_ = nullptr;
  std::optional<std::uint64_t> size_;
  std::unique_ptr<char[]> window_;
  std::string lastLine_;          // a text's last line when no '\n' ends it, with one
  const char* base_ = nullptr;    // where the bytes held start
  std::uint64_t baseOffset_ = 0;  // how far into the text base_ is
  const char* begin_ = nullptr;   // the first byte not returned yet
  const char* end_ = nullptr;     // the end of the bytes held
  bool atEnd_ = false;            // nothing more to read
  std::uint64_t nextLine_ = 1;    // number of the line that starts at begin_
  bool lineTooLong_ = false;
  std::uint64_t nulByteLine_ = 0;
  bool readFailed_ = false;
  int readError_ = 0;
};

bool LineSource::NextAfterRefill(std::string_view* line) {
  for (;;) {
    const auto held = static_cast<std::size_t>(end_ - begin_);
    const auto* newline =
        held ? static_cast<const char*>(std::memchr(begin_, '\n', held)) : nullptr;
    if (newline || atEnd_ || Stopped()) {
      if (!newline && held == 0) return false;
      const char* lineEnd = newline ? newline : end_;
      if (static_cast<std::size_t>(lineEnd - begin_) > kMaxLineBytes) {
        lineTooLong_ = true;
        return false;
      }
      if (!newline && Stopped()) return false;  // the rest of the line was never read
      *line = std::string_view(begin_, static_cast<std::size_t>(lineEnd - begin_));
      begin_ = newline ? newline + 1 : end_;
      if (newline) {
        ++nextLine_;
      } else if (file_) {
        window_[static_cast<std::size_t>(end_ - window_.get())] = '\n';  // the spare byte
      } else {
        lastLine_.assign(*line).push_back('\n');
        *line = std::string_view(lastLine_.data(), line->size());
      }
      return true;
    }
    // No line ends among the bytes held: either too long already, or more
    // is to be read.
    if (held > kMaxLineBytes) {
      lineTooLong_ = true;
      return false;
    }
    if (!Refill()) return false;
  }
}

void LineSource::SkipPrefix(std::string_view prefix) {
  while (static_cast<std::size_t>(end_ - begin_) < prefix.size() && Refill()) {
  }
  const std::string_view held(begin_, static_cast<std::size_t>(end_ - begin_));
  if (held.starts_with(prefix)) begin_ += prefix.size();
}

std::uint64_t LineSource::RemainingBytes() const {
  const auto held = static_cast<std::uint64_t>(end_ - begin_);
  const std::uint64_t returned = ReturnedBytes();
  if (!size_ || *size_ <= returned) return held;
  return std::max(held, *size_ - returned);
}

bool LineSource::Refill() {
  if (!file_ || atEnd_ || Stopped()) return false;
  const auto kept = static_cast<std::size_t>(end_ - begin_);
  baseOffset_ += static_cast<std::uint64_t>(begin_ - base_);
  std::memmove(window_.get(), begin_, kept);
  base_ = begin_ = window_.get();
  end_ = begin_ + kept;
  return ReadBehind(kept) && !FindNulByte(begin_, nextLine_, begin_ + kept);
}

bool LineSource::ReadBehind(std::size_t kept) {
  const std::size_t wanted = std::min(kPieceBytes, kWindowBytes - kept);
  const std::size_t got = std::fread(window_.get() + kept, 1, wanted, file_);
  end_ = window_.get() + kept + got;
  if (got < wanted) {
    atEnd_ = true;
    if (std::ferror(file_)) {
      readError_ = errno;
      readFailed_ = true;
      return false;
    }
  }
  return true;
}

bool LineSource::FindNulByte(const char* lineStart, std::uint64_t line, const char* first) {
  const auto count = static_cast<std::size_t>(end_ - first);
  const void* nul = count ? std::memchr(first, '\0', count) : nullptr;
  if (!nul) return false;
  const auto* at = static_cast<const char*>(nul);
  nulByteLine_ = line + static_cast<std::uint64_t>(std::count(lineStart, at, '\n'));
  end_ = at;
  return true;
}

void LineSource::Drain() {
  if (!file_ || atEnd_ || Stopped()) return;
  // The lines from begin_ on were never returned; counted here to place a NUL.
  std::uint64_t line = nextLine_ + static_cast<std::uint64_t>(std::count(begin_, end_, '\n'));
  const char* window = window_.get();
  while (!atEnd_) {
    if (!ReadBehind(0) || FindNulByte(window, line, window)) return;
    line += static_cast<std::uint64_t>(std::count(window, end_, '\n'));
  }
}

class ModelParser {
 public:
  ModelParser(LineSource* source, std::string_view fileName, Model* model)
      : source_(source), fileName_(fileName), model_(model), builder_(model) {}

  bool Parse();
  const std::string& error() const { return error_; }

 private:
  struct ObjectSettings {
    bool visible = true;
    bool smooth = true;
    float facetDegrees = kDefaultFacetDegrees;
    std::int64_t mirror = 0;
    std::int64_t mirrorAxis = 0;
    bool mirrorAxisGiven = false;
  };

  bool ReadLine(std::string_view* line);
  bool Fail(std::string_view cause);
  bool FailAtLine(std::uint64_t line, std::string_view cause);
  bool UnexpectedEnd(std::string_view chunk, std::uint64_t openedAt);

  bool ReadHeader();
  bool SkipChunk(std::string name, std::uint64_t openedAt);
  bool ParseMaterials(LineScanner& header);
  bool ParseMaterialLine(LineScanner& line);
  bool ParseObject(LineScanner& header);
  bool ParseObjectSetting(std::string_view key, LineScanner& line, ObjectSettings* settings,
                          bool* known);
  bool ParseVertices(LineScanner& header);
  bool ParseFaces(LineScanner& header);
  bool ParseFaceLine(LineScanner& line);
  // The lines of nearly every file, in one pass: see model_parser.cpp.
  bool ReadPlainVertexLine(const LineScanner& line, std::array<float, 3>* position) const;
  bool ReadPlainFaceLine(const LineScanner& line);
  bool ParseFaceList(LineScanner& line, std::string_view name, FaceAttribute attribute,
                     std::size_t pointCount, std::size_t base);
  // Exactly valueCount values up to ')', each read by readValue(its index).
  template <typename ReadValue>
  bool ReadList(LineScanner& line, std::string_view name, std::size_t valueCount,
                ReadValue readValue);
  bool FailLongList(LineScanner& line, std::string_view name, std::size_t valueCount);
  bool FailShortList(std::string_view name, std::size_t read, std::size_t valueCount);

  bool ReadFloat(LineScanner& line, std::string_view what, float* value);
  bool ReadInteger(LineScanner& line, std::string_view what, std::int64_t* value);
  bool ReadAnyFloat(LineScanner& line, std::string_view what, float* value);
  bool ReadAnyInteger(LineScanner& line, std::string_view what, std::int64_t* value);
  bool ReadCount(LineScanner& line, std::string_view chunk, std::int64_t* count);
  bool ReadQuoted(LineScanner& line, std::string_view what, std::string_view* text);
  bool ExpectOpenBrace(LineScanner& line, std::string_view chunk);
  bool ExpectLineEnd(LineScanner& line, std::string_view after);
  bool ExpectClosingParenthesis(LineScanner& line, std::string_view attribute);
  bool SkipAttribute(LineScanner& line, std::string_view attribute);
  bool CheckTotals();

  std::size_t RemainingBytes() const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        source_->RemainingBytes(), std::numeric_limits<std::size_t>::max()));
  }

  LineSource* source_;
  std::string_view fileName_;
  Model* model_;
  ModelMeshBuilder builder_;
  std::uint64_t lineNumber_ = 0;
  std::string error_;

  // The object being read.
  std::vector<std::array<float, 3>> positions_;
  std::vector<ObjectFace> faces_;
  std::vector<ObjectCorner> corners_;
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

inline bool ModelParser::ReadLine(std::string_view* line) {
  if (source_->Next(line)) {
    ++lineNumber_;
    return true;
  }
  if (source_->LineTooLong()) {
    ++lineNumber_;
    Fail("line longer than 1 MiB (1048576 bytes)");
  }
  return false;
}

bool ModelParser::FailAtLine(std::uint64_t line, std::string_view cause) {
  if (error_.empty()) error_ = LocatedError(fileName_, line, cause);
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

// The short forms inline, for the lists of numbers that make up most files;
// the rest, and every error, through from_chars.
inline bool ModelParser::ReadFloat(LineScanner& line, std::string_view what, float* value) {
  const char* end = decimal_reader::ReadShortDecimal(line.Cursor(), value);
  if (end && line.EndNumber(end)) return true;
  return ReadAnyFloat(line, what, value);
}

inline bool ModelParser::ReadInteger(LineScanner& line, std::string_view what,
                                     std::int64_t* value) {
  const char* end = decimal_reader::ReadShortInteger(line.Cursor(), value);
  if (end && line.EndNumber(end)) return true;
  return ReadAnyInteger(line, what, value);
}

bool ModelParser::ReadAnyFloat(LineScanner& line, std::string_view what, float* value) {
  const char* first = line.Cursor();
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

bool ModelParser::ReadAnyInteger(LineScanner& line, std::string_view what, std::int64_t* value) {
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
  // A text's NUL bytes are known before its first line; a file's come to
  // light as it is read, and LoadModelFile reports them.
  if (const std::uint64_t line = source_->NulByteLine()) return FailAtLine(line, kNulByteCause);
  if (!ReadHeader()) return false;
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
    } else if (EqualsIgnoreCase(key, "CodePage")) {
      // Ver 1.1 files may be saved in UTF-8; every other value is code page 932.
      model_->textEncoding = EqualsIgnoreCase(line.Word(), "utf8")
                                 ? ModelTextEncoding::kUtf8
                                 : ModelTextEncoding::kCodePage932;
    } else if (LineOpensChunk(text)) {
      // Scene (camera, lights), BackImage, Blob, Thumbnail and whatever a
      // newer modeller adds: nothing in them is drawn.
      if (!SkipChunk(std::string(key.empty() ? "unnamed" : key), lineNumber_)) return false;
    }
    // Any other root line (IncludeXml "file.mqx" ...) carries no geometry.
  }
  if (!error_.empty()) return false;  // an over-long line ended the loop
  if (!CheckTotals()) return false;
  builder_.Finish();
  return true;
}

bool ModelParser::ReadHeader() {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  source_->SkipPrefix(kByteOrderMark);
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
    return error_.empty() ? Fail("unexpected end of file (expected 'Format Text Ver 1.0')") : false;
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

// The name is a copy: the line it came from is gone once the next is read.
bool ModelParser::SkipChunk(std::string name, std::uint64_t openedAt) {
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
      if (!SkipChunk(std::string(line.Word()), lineNumber_)) return false;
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
    if (float* single = SingleValueAttribute(&material, attribute)) {
      if (!ReadFloat(line, "a material value", single)) return false;
    } else if (EqualsIgnoreCase(attribute, "col")) {
      for (float& channel : material.color) {
        if (!ReadFloat(line, "a colour channel", &channel)) return false;
      }
    } else if (std::string* image = ImageAttribute(&material, attribute)) {
      std::string_view file;
      if (!ReadQuoted(line, "an image file name", &file)) return false;
      *image = file;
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
    settings->mirrorAxisGiven = true;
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
  ModelObject object;
  object.name = name;  // before the lines after it replace the header's
  ObjectSettings settings;
  positions_.clear();
  faces_.clear();
  corners_.clear();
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
          !SkipChunk(std::string(key.empty() ? "unnamed" : key), lineNumber_)) {
        return false;
      }
    }
  }
  if (objectTriangles_ > kMaxCount) return Fail("object holds more than 2147483647 triangles");

  object.visible = settings.visible;
  if (settings.mirror != 0) {
    object.mirrorAxes = settings.mirrorAxisGiven ? static_cast<int>(settings.mirrorAxis & 7) : 1;
  }
  object.vertices = static_cast<int>(positions_.size());
  object.faces = static_cast<int>(objectFaces_);
  object.triangles = static_cast<int>(objectTriangles_);
  object.lines = static_cast<int>(objectLines_);

  if (object.visible) {
    ObjectGeometry geometry;
    geometry.positions = positions_;
    geometry.faces = faces_;
    geometry.corners = corners_;
    geometry.smooth = settings.smooth;
    geometry.facetDegrees = settings.facetDegrees;
    geometry.mirrorAxes = object.mirrorAxes;
    geometry.textBytesRead = source_->ReturnedBytes();
    geometry.textBytes = source_->TotalBytes().value_or(0);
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
  positions_.reserve(
      std::min(static_cast<std::size_t>(declared), RemainingBytes() / kShortestVertexLine));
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
    if (!ReadPlainVertexLine(line, &position)) {
      for (float& coordinate : position) {
        if (!ReadFloat(line, "a vertex coordinate", &coordinate)) return false;
      }
      if (!ExpectLineEnd(line, "three vertex coordinates")) return false;
    }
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
  faces_.reserve(
      std::min(static_cast<std::size_t>(declared), RemainingBytes() / kShortestFaceLine));
  // Mostly quads; each point takes at least two bytes.
  const std::size_t corners =
      std::min(static_cast<std::size_t>(declared) * 4, RemainingBytes() / 2);
  ReserveOnHugePages(&corners_, corners);
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("face", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (objectFaces_ == declared) {
      return Fail("more faces than the " + std::to_string(declared) + " declared (expected '}')");
    }
    if (!ReadPlainFaceLine(line) && !ParseFaceLine(line)) return false;
    ++objectFaces_;
  }
  if (objectFaces_ != declared) {
    return Fail("face chunk holds " + std::to_string(objectFaces_) + " faces, " +
                std::to_string(declared) + " declared");
  }
  return true;
}

// The plain readers take the lines as modellers write them, and nothing
// else: short numbers that end where their token does, attribute names
// right before their '(' and at most once. They keep nothing from a line
// they do not take, which the general reader then reads, reporting any
// fault, so that both give the same for every line they both take.

bool ModelParser::ReadPlainVertexLine(const LineScanner& line,
                                      std::array<float, 3>* position) const {
  const char* at = line.Cursor();
  const char* const end = line.End();
  for (float& coordinate : *position) {
    at = decimal_reader::ReadShortDecimal(at, &coordinate);
    if (!at || !EndsToken(at, end)) return false;
    while (at != end && IsBlank(*at)) ++at;
  }
  return at == end;
}

bool ModelParser::ReadPlainFaceLine(const LineScanner& line) {
  const char* at = line.Cursor();
  const char* const end = line.End();
  auto skipBlanks = [&] {
    while (at != end && IsBlank(*at)) ++at;
  };
  // A token ends each value; the line's '\n' ends the line, so a byte is
  // looked at only once the one before it turned out to be no '\n'.
  auto readValues = [&](std::size_t valueCount, auto readValue) {
    for (std::size_t i = 0; i < valueCount; ++i) {
      const char* valueEnd = readValue(at, i);
      if (!valueEnd || !EndsToken(valueEnd, end)) return false;
      at = valueEnd;
      skipBlanks();
    }
    if (at == end || *at != ')') return false;
    ++at;
    skipBlanks();
    return true;
  };

  std::int64_t pointCount = 0;
  at = decimal_reader::ReadShortInteger(at, &pointCount);
  // Two points make a line, which the general reader counts.
  if (!at || !IsBlank(*at) || pointCount < 3 ||
      static_cast<std::uint64_t>(pointCount) > line.Size()) {
    return false;
  }
  skipBlanks();
  const auto count = static_cast<std::size_t>(pointCount);
  const std::size_t base = corners_.size();
  if (base + count > std::numeric_limits<std::uint32_t>::max()) return false;
  corners_.resize(base + count);
  ObjectCorner* corners = corners_.data() + base;
  const std::uint64_t vertexCount = positions_.size();
  const auto materialCount = static_cast<std::int64_t>(model_->materials.size());
  int material = -1;
  unsigned seen = 0;  // bits by FaceAttribute

  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  bool taken = true;
  while (taken && at != end) {
    FaceAttribute attribute = FaceAttribute::kOther;
    if (lower(at[0]) == 'v' && at[1] == '(') {
      attribute = FaceAttribute::kVertices;
      at += 2;
    } else if (lower(at[0]) == 'u' && lower(at[1]) == 'v' && at[2] == '(') {
      attribute = FaceAttribute::kUvs;
      at += 3;
    } else if (lower(at[0]) == 'm' && at[1] == '(') {
      attribute = FaceAttribute::kMaterial;
      at += 2;
    } else if (lower(at[0]) == 'c' && lower(at[1]) == 'o' && lower(at[2]) == 'l' && at[3] == '(') {
      attribute = FaceAttribute::kColors;
      at += 4;
    } else {
      break;
    }
    const unsigned bit = 1u << static_cast<unsigned>(attribute);
    if (seen & bit) break;
    seen |= bit;
    skipBlanks();
    switch (attribute) {
      case FaceAttribute::kVertices:
        taken = readValues(count, [&](const char* first, std::size_t i) -> const char* {
          std::int64_t index = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &index);
          if (!valueEnd || index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
            return nullptr;
          }
          corners[i].vertex = static_cast<std::uint32_t>(index);
          return valueEnd;
        });
        break;
      case FaceAttribute::kUvs:
        taken = readValues(2 * count, [&](const char* first, std::size_t i) {
          return decimal_reader::ReadShortDecimal(first, &corners[i / 2].uv[i % 2]);
        });
        break;
      case FaceAttribute::kMaterial:
        taken = readValues(1, [&](const char* first, std::size_t) -> const char* {
          std::int64_t index = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &index);
          if (!valueEnd || index < -1 || index >= materialCount) return nullptr;
          material = static_cast<int>(index);
          return valueEnd;
        });
        break;
      default:
        taken = readValues(count, [&](const char* first, std::size_t i) -> const char* {
          std::int64_t packed = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &packed);
          if (!valueEnd || packed < 0 || packed > std::numeric_limits<std::uint32_t>::max()) {
            return nullptr;
          }
          corners[i].color = static_cast<std::uint32_t>(packed);
          return valueEnd;
        });
        break;
    }
  }
  if (!taken || at != end || !(seen & (1u << static_cast<unsigned>(FaceAttribute::kVertices)))) {
    corners_.resize(base);
    return false;
  }
  if (seen & (1u << static_cast<unsigned>(FaceAttribute::kColors))) model_->vertexColors = true;
  faces_.push_back(
      ObjectFace{static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(count), material});
  objectTriangles_ += pointCount - 2;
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
  const std::size_t base = corners_.size();
  if (base + count > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("object holds more than 2^32 face points");
  }
  corners_.resize(base + count);

  int material = -1;
  std::array<bool, 4> given{};  // by FaceAttribute
  while (!line.AtEnd()) {
    const std::string_view name = line.Word();
    if (name.empty()) {
      return Fail("expected a face attribute such as V(...), found " + Quote(line.UpcomingToken()));
    }
    if (!line.Consume('(')) return Fail("expected '(' after " + Quote(name));
    const FaceAttribute attribute = FaceAttributeNamed(name);
    if (attribute == FaceAttribute::kOther) {
      if (!SkipAttribute(line, name)) return false;
      continue;
    }
    bool& seen = given[static_cast<std::size_t>(attribute)];
    if (seen) return Fail("second " + Quote(name) + " in one face");
    seen = true;
    if (attribute != FaceAttribute::kMaterial) {
      if (!ParseFaceList(line, name, attribute, count, base)) return false;
      continue;
    }
    // The modeller writes materials before objects: the index is checked
    // against the materials read so far.
    std::int64_t index = 0;
    if (!ReadInteger(line, "a material index", &index)) return false;
    const auto materialCount = static_cast<std::int64_t>(model_->materials.size());
    if (index < -1 || index >= materialCount) {
      return Fail("material index " + std::to_string(index) + " out of range (" +
                  std::to_string(materialCount) + " materials)");
    }
    material = static_cast<int>(index);
    if (!ExpectClosingParenthesis(line, name)) return false;
  }
  if (!given[static_cast<std::size_t>(FaceAttribute::kVertices)]) {
    return Fail("face without V(...) (expected its vertex indices)");
  }

  if (count == 2) {
    // A line between two points: counted, not drawn.
    ++objectLines_;
    corners_.resize(base);
    return true;
  }
  faces_.push_back(
      ObjectFace{static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(count), material});
  objectTriangles_ += pointCount - 2;
  return true;
}

// The values of V, UV or COL: one (two for UV) per point, then ')'.
bool ModelParser::ParseFaceList(LineScanner& line, std::string_view name, FaceAttribute attribute,
                                std::size_t pointCount, std::size_t base) {
  ObjectCorner* corners = corners_.data() + base;
  switch (attribute) {
    case FaceAttribute::kUvs:
      return ReadList(line, name, 2 * pointCount, [&](std::size_t i) {
        return ReadFloat(line, "a texture coordinate or ')'", &corners[i / 2].uv[i % 2]);
      });
    case FaceAttribute::kVertices:
      return ReadList(line, name, pointCount, [&](std::size_t i) {
        std::int64_t index = 0;
        if (!ReadInteger(line, "a vertex index or ')'", &index)) return false;
        if (index < 0 || static_cast<std::uint64_t>(index) >= positions_.size()) {
          return Fail("vertex index " + std::to_string(index) + " out of range (" +
                      std::to_string(positions_.size()) + " vertices)");
        }
        corners[i].vertex = static_cast<std::uint32_t>(index);
        return true;
      });
    default:
      return ReadList(line, name, pointCount, [&](std::size_t i) {
        std::int64_t packed = 0;
        if (!ReadInteger(line, "a packed colour or ')'", &packed)) return false;
        if (packed < 0 || packed > std::numeric_limits<std::uint32_t>::max()) {
          return Fail("packed colour " + std::to_string(packed) +
                      " out of range (0 to 4294967295)");
        }
        corners[i].color = static_cast<std::uint32_t>(packed);
        model_->vertexColors = true;
        return true;
      });
  }
}

template <typename ReadValue>
bool ModelParser::ReadList(LineScanner& line, std::string_view name, std::size_t valueCount,
                           ReadValue readValue) {
  for (std::size_t read = 0; read < valueCount; ++read) {
    if (line.Peek() == ')') return FailShortList(name, read, valueCount);
    if (!readValue(read)) return false;
  }
  return line.Consume(')') || FailLongList(line, name, valueCount);
}

bool ModelParser::FailLongList(LineScanner& line, std::string_view name, std::size_t valueCount) {
  return Fail(std::string(name) + "(...) has more than " + std::to_string(valueCount) +
              " values for the face's points (expected ')', found " + Quote(line.UpcomingToken()) +
              ")");
}

bool ModelParser::FailShortList(std::string_view name, std::size_t read, std::size_t valueCount) {
  return Fail(std::string(name) + "(...) lists " + std::to_string(read) + " values, expected " +
              std::to_string(valueCount) + " for the face's points");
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
  counts.visibleObjects =
      static_cast<int>(std::count_if(model_->objects.begin(), model_->objects.end(),
                                     [](const ModelObject& object) { return object.visible; }));
  counts.materials = static_cast<int>(model_->materials.size());
  counts.vertices = static_cast<int>(totalVertices_);
  counts.faces = static_cast<int>(totalFaces_);
  counts.triangles = static_cast<int>(totalTriangles_);
  counts.lines = static_cast<int>(totalLines_);
  counts.drawnTriangles = static_cast<int>(drawn);
  return true;
}

// Parses what `source` holds into a model that is there; on failure sets
// error and empties the model.
bool ParseLines(LineSource* source, std::string_view fileName, Model* model, std::string* error) {
  try {
    ModelParser parser(source, fileName, model);
    if (parser.Parse()) return true;
    *error = parser.error();
  } catch (const std::exception& exception) {
    // Allocation failures are the only throws on this path.
    *error = LocatedError(fileName, 1, std::string("cannot load: ") + exception.what());
  }
  *model = Model{};
  return false;
}

}  // namespace

bool ParseModel(std::string_view text, std::string_view fileName, Model* model,
                std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  error->clear();
  if (!model) {
    *error = LocatedError(fileName, 1, kNoModelCause);
    return false;
  }
  LineSource source(text);
  return ParseLines(&source, fileName, model, error);
}

bool LoadModelFile(const std::string& path, Model* model, std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  try {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      *error = path + ": " +
               FileErrorCause("cannot open", std::error_code(errno, std::generic_category()));
      if (model) *model = Model{};
      return false;
    }
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    LineSource source(file.get(), sizeError ? std::nullopt : std::optional<std::uint64_t>(size));
    // As if the whole file were read first: a read error, then a missing
    // model, then a NUL byte anywhere come before what the parse found.
    error->clear();
    const bool parsed = model && ParseLines(&source, path, model, error);
    source.Drain();
    if (source.ReadFailed()) {
      *error = path + ": " +
               FileErrorCause("cannot read",
                              std::error_code(source.ReadError(), std::generic_category()));
    } else if (!model) {
      *error = LocatedError(path, 1, kNoModelCause);
    } else if (source.NulByteLine() != 0) {
      *error = LocatedError(path, source.NulByteLine(), kNulByteCause);
    } else {
      return parsed;
    }
    if (model) *model = Model{};
    return false;
  } catch (const std::exception& exception) {
    *error = path + ": cannot load: " + exception.what();
    return false;
  }
}

}  // namespace platform
