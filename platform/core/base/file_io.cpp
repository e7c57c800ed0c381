#include "base/file_io.h"

#include "base/diagnostics.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace shadekit {
namespace {

// Creates a file of a name no other file has, beside path: "PATH.partial-N",
// N counted up from a random start past the names taken (the create fails
// for a name that exists, whatever made it). Its name in *temporary.
FilePointer CreateTemporary(const std::string& path, std::string* temporary, int* errorNumber) {
  static std::mt19937_64 numbers{std::random_device{}()};
  std::uint64_t number = numbers();
  for (int attempt = 0; attempt < 100; ++attempt, ++number) {
    *temporary = path + ".partial-" + std::to_string(number % 1000000000);
#ifdef _WIN32
    const int descriptor =
        _open(temporary->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int descriptor =
        open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
#endif
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    FilePointer file(fdopen(descriptor, "wb"));
    if (!file) {
      *errorNumber = errno;
      close(descriptor);
      std::remove(temporary->c_str());
      temporary->clear();
      return nullptr;
    }
    return file;
  }
  *errorNumber = errno;
  temporary->clear();
  return nullptr;
}

bool WriteTemporary(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* temporary, int* errorNumber) {
  FilePointer output = CreateTemporary(path, temporary, errorNumber);
  if (!output) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), output.get()) == bytes.size();
  // Closing flushes; a full disk shows up here.
  written = std::fclose(output.release()) == 0 && written;
  if (!written) *errorNumber = errno;
  return written;
}

}  // namespace

namespace {

bool FailWith(std::string_view action, int errorNumber, std::string* cause) {
  *cause = FileErrorCause(action, std::error_code(errorNumber, std::generic_category()));
  return false;
}

#ifdef _WIN32
// Windows has no FIFOs in the file system, and its open does not wait.
FilePointer OpenForReading(const std::string& path) {
  return FilePointer(std::fopen(path.c_str(), "rb"));
}
FilePointer OpenForReading(const std::filesystem::path& path) {
  return FilePointer(_wfopen(path.c_str(), L"rb"));
}
#else
FilePointer OpenForReading(const char* path) {
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  FilePointer file(fdopen(descriptor, "rb"));
  if (!file) {
    const int errorNumber = errno;
    close(descriptor);
    errno = errorNumber;
  }
  return file;
}
FilePointer OpenForReading(const std::string& path) { return OpenForReading(path.c_str()); }
FilePointer OpenForReading(const std::filesystem::path& path) {
  return OpenForReading(path.c_str());
}
#endif

template <typename Path>
bool OpenChecked(const Path& path, std::uint64_t maxBytes, ReadableFile* opened,
                 std::string* cause) {
  FilePointer file = OpenForReading(path);
  if (!file) return FailWith("cannot open", errno, cause);
#ifdef _WIN32
  struct _stat64 status;
  if (_fstat64(_fileno(file.get()), &status) != 0) return FailWith("cannot read", errno, cause);
  const bool directory = (status.st_mode & _S_IFMT) == _S_IFDIR;
  const bool regular = (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  const int descriptor = fileno(file.get());
  struct stat status;
  if (fstat(descriptor, &status) != 0) return FailWith("cannot read", errno, cause);
  const bool directory = S_ISDIR(status.st_mode);
  const bool regular = S_ISREG(status.st_mode);
#endif
  if (directory) return FailWith("cannot read", EISDIR, cause);
  if (!regular) {
    *cause = "cannot read: not a regular file";
    return false;
  }
#ifndef _WIN32
  // Reads of a regular file wait for the disk as usual.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return FailWith("cannot read", errno, cause);
  }
#endif
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > maxBytes) {
    *cause =
        "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")";
    return false;
  }
  opened->file = std::move(file);
  opened->size = size;
  return true;
}

template <typename Path>
bool ReadChecked(const Path& path, std::uint64_t maxBytes, std::vector<std::uint8_t>* bytes,
                 std::string* cause) {
  ReadableFile opened;
  if (!OpenChecked(path, maxBytes, &opened, cause)) return false;
  bytes->resize(static_cast<std::size_t>(opened.size));
  const std::size_t read = std::fread(bytes->data(), 1, bytes->size(), opened.file.get());
  if (std::ferror(opened.file.get())) return FailWith("cannot read", errno, cause);
  if (read != bytes->size()) {
    *cause = "cannot read: the file got shorter while it was read";
    return false;
  }
  return true;
}

}  // namespace

bool OpenReadableFile(const std::string& path, std::uint64_t maxBytes, ReadableFile* opened,
                      std::string* cause) {
  return OpenChecked(path, maxBytes, opened, cause);
}

bool OpenReadableFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                      ReadableFile* opened, std::string* cause) {
  return OpenChecked(path, maxBytes, opened, cause);
}

bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* cause) {
  return ReadChecked(path, maxBytes, bytes, cause);
}

bool ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                   std::vector<std::uint8_t>* bytes, std::string* cause) {
  return ReadChecked(path, maxBytes, bytes, cause);
}

std::filesystem::path PathInsideFolder(const std::filesystem::path& name) {
  if (name.has_root_path()) return {};
  std::filesystem::path relative = name.lexically_normal();
  if (!relative.empty() && *relative.begin() == std::filesystem::path("..")) return {};
  return relative;
}

std::string FileIdentity(const std::filesystem::path& path) {
#ifdef _WIN32
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return {};
  return std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string(static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                        information.nFileIndexLow);
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return {};
  return std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" +
         std::to_string(static_cast<std::uint64_t>(status.st_ino));
#endif
}

bool ReadFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes,
                   std::string* error) {
  std::string cause;
  if (ReadWholeFile(path, maxBytes, bytes, &cause)) return true;
  if (error) *error = path + ": " + cause;
  return false;
}

bool WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
  std::string temporary;
  int errorNumber = 0;
  std::error_code cause;
  if (WriteTemporary(path, bytes, &temporary, &errorNumber)) {
    // Within one folder a rename replaces the old file in one step, on POSIX
    // and on Windows alike; a symbolic link at path is replaced itself, and
    // what it points to is left as it was.
    std::filesystem::rename(temporary, path, cause);
    if (!cause) return true;
  } else {
    cause = std::error_code(errorNumber, std::generic_category());
  }
  // Only the file made here: nothing of that name was there before.
  std::error_code ignored;
  if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
  if (error) *error = path + ": " + FileErrorCause("cannot write", cause);
  return false;
}

}  // namespace shadekit
