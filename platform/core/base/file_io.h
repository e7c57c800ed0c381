// Reading and writing whole files, with causes that name the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shadekit {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for reading, and its size when it was opened.
struct ReadableFile {
  FilePointer file;
  std::uint64_t size = 0;
};

// Opens path for reading the way every file the library and its tools read
// is opened: the open never waits (a FIFO or a device would block it, or
// never end), and before a byte is read anything that is not a regular file
// is refused, and so is a file of more than maxBytes. False with a cause
// that does not name the file ("cannot open: No such file or directory",
// "cannot read: Is a directory", "cannot read: not a regular file", "too
// large (3221225472 bytes, at most 268435456)").
// A path given as text is the system's narrow encoding (the ANSI code page
// on Windows); a std::filesystem::path is opened by its wide name there.
bool OpenReadableFile(const std::string& path, std::uint64_t maxBytes, ReadableFile* opened,
                      std::string* cause);
bool OpenReadableFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                      ReadableFile* opened, std::string* cause);

// Reads all of a file opened so into bytes; false with a cause as above.
bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* cause);
bool ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* cause);

// A name as a path below the folder it is taken from, lexically normal
// ("a/../b.png" is "b.png"); empty when it is absolute or its ".." lead out
// of the folder, so that a name from a file can reach no file elsewhere.
std::filesystem::path PathInsideFolder(const std::filesystem::path& name);

// Text that names the file itself rather than a path to it (device and
// inode, or volume and file index on Windows), the same for every name of
// one file: links, "./x", other case on a case-blind file system. Empty when
// the file cannot be reached.
std::string FileIdentity(const std::filesystem::path& path);

// The same with "PATH: cause" ("x.png: cannot open: No such file or directory").
bool ReadFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes,
                   std::string* error);

// Writes bytes to path through a temporary file in the same folder
// ("PATH.partial-N", a name no other file has), renamed into place once
// complete: a reader sees the old file or the whole new one, and a failed
// write leaves nothing behind and removes no file it did not make. A
// symbolic link at path is replaced by the file; what it pointed to is left
// as it was. False with "PATH: cause".
bool WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error);

}  // namespace shadekit
