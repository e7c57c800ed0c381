// Reading and writing whole files, with causes that name the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads all of path into bytes, refusing a file of more than maxBytes; false
// with "PATH: cause" ("x.png: cannot open: No such file or directory").
bool ReadFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes,
                   std::string* error);

// Writes bytes to path through a temporary file in the same folder, renamed
// into place once complete: a reader sees the old file or the whole new one,
// and a failed write leaves nothing behind. False with "PATH: cause".
bool WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error);

// A whole regular file mapped into memory, read-only, where the system can map
// files (not on Windows): its bytes are read straight from the page cache,
// with no copy into a buffer of the reader's own. Open() fails, and the
// caller reads the file some other way, for an empty file, something that is
// not a regular file, or any error; the caller's read then reports it.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  bool Open(const std::string& path);
  std::string_view text() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
