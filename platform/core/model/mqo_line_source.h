// Where the Metasequoia parser's lines come from: a text in memory or a file
// read a window at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "model/mqo_scanner.h"

namespace shadekit::mqo {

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

}  // namespace shadekit::mqo
