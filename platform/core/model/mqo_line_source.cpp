#include "model/mqo_line_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace shadekit::mqo {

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

}  // namespace shadekit::mqo
