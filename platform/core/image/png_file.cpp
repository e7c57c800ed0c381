#include "image/png_file.h"

#include "base/file_io.h"
#include "image/stb_libraries.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace shadekit {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Far above any capture, and low enough that a hostile header cannot make
// the reader promise gigabytes.
constexpr int kMaxDimension = 16384;
constexpr std::size_t kMaxFileSize = 256UL * 1024 * 1024;

constexpr int kRgbChannels = 3;

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

struct StbImageFree {
  void operator()(unsigned char* pixels) const { stb::FreeImage(pixels); }
};

// Collects what stb_image_write produces, in pieces.
void AppendToBytes(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* begin = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb,
              std::string* error) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    return Fail(error, path + ": cannot write an image of " + std::to_string(width) + " x " +
                           std::to_string(height));
  }
  const std::size_t rowLength = static_cast<std::size_t>(width) * kRgbChannels;
  if (rgb.size() != rowLength * static_cast<std::size_t>(height)) {
    return Fail(error, path + ": pixel data has " + std::to_string(rgb.size()) + " bytes for " +
                           std::to_string(width) + " x " + std::to_string(height));
  }
  std::vector<std::uint8_t> encoded;
  if (!stb::WritePng(AppendToBytes, &encoded, width, height, kRgbChannels, rgb.data(),
                     static_cast<int>(rowLength))) {
    return Fail(error, path + ": cannot encode the image");
  }
  return WriteFileWhole(path, encoded, error);
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb,
             std::string* error) {
  if (!width || !height || !rgb) return Fail(error, "no place for the image");
  std::vector<std::uint8_t> file;
  if (!ReadFileBytes(path, kMaxFileSize, &file, error)) return false;
  // stb_image reads other formats too; this reads PNG only.
  if (file.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return Fail(error, path + ": not a PNG file");
  }
  const int size = static_cast<int>(file.size());
  int fileWidth = 0;
  int fileHeight = 0;
  int fileChannels = 0;
  if (!stb::ImageInfo(file.data(), size, &fileWidth, &fileHeight, &fileChannels)) {
    return Fail(error, path + ": " + stb::FailureReason());
  }
  if (fileWidth > kMaxDimension || fileHeight > kMaxDimension) {
    return Fail(error, path + ": image of " + std::to_string(fileWidth) + " x " +
                           std::to_string(fileHeight) + " is larger than " +
                           std::to_string(kMaxDimension) + " on a side");
  }
  const std::unique_ptr<unsigned char, StbImageFree> pixels(
      stb::LoadImage(file.data(), size, &fileWidth, &fileHeight, &fileChannels, kRgbChannels));
  if (!pixels) return Fail(error, path + ": " + stb::FailureReason());
  *width = fileWidth;
  *height = fileHeight;
  rgb->assign(pixels.get(), pixels.get() + static_cast<std::size_t>(fileWidth) *
                                               static_cast<std::size_t>(fileHeight) * kRgbChannels);
  return true;
}

}  // namespace shadekit
