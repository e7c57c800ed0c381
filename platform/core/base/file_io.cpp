#include "base/file_io.h"

#include "base/diagnostics.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace shadekit {
namespace {

using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

std::string SystemError(const std::string& path, std::string_view action, int errorNumber) {
  return path + ": " +
         FileErrorCause(action, std::error_code(errorNumber, std::generic_category()));
}

bool WriteTemporary(const std::string& temporary, std::span<const std::uint8_t> bytes,
                    int* errorNumber) {
  FilePointer output(std::fopen(temporary.c_str(), "wb"));
  bool written = output && std::fwrite(bytes.data(), 1, bytes.size(), output.get()) == bytes.size();
  // Closing flushes; a full disk shows up here.
  written = output && std::fclose(output.release()) == 0 && written;
  if (!written) *errorNumber = errno;
  return written;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes,
                   std::string* error) {
  FilePointer file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (error) *error = SystemError(path, "cannot open", errno);
    return false;
  }
  bytes->clear();
  std::array<std::uint8_t, 65536> buffer;
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (bytes->size() + count > maxBytes) {
      if (error) *error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    bytes->insert(bytes->end(), buffer.begin(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(count));
  }
  if (std::ferror(file.get())) {
    if (error) *error = SystemError(path, "cannot read", errno);
    return false;
  }
  return true;
}

bool WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
  const std::string temporary = path + ".partial";
  int errorNumber = 0;
  std::error_code cause;
  if (WriteTemporary(temporary, bytes, &errorNumber)) {
    // Within one folder a rename replaces the old file in one step, on POSIX
    // and on Windows alike.
    std::filesystem::rename(temporary, path, cause);
    if (!cause) return true;
  } else {
    cause = std::error_code(errorNumber, std::generic_category());
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (error) *error = path + ": " + FileErrorCause("cannot write", cause);
  return false;
}

}  // namespace shadekit
