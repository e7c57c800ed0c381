// Reading and writing whole files, with causes that name the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace shadekit {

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

}  // namespace shadekit
