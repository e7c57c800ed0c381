// libFuzzer entry: arbitrary bytes as an image file a model names, through
// the texture path (decode, alpha plane, fit to the device, mipmaps).
//
// Decoding takes time in proportion to the pixels, so an input whose header
// declares a large image is one search step for the time of a thousand
// small ones. Those are left out here, read from the header as each format
// writes it; the replay of saved inputs still checks every one whole.
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

namespace {

constexpr std::uint64_t kMaxSearchedPixels = 1u << 12;

std::uint32_t BigEndian(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

std::uint32_t LittleEndian(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The pixels the header declares, or 0 where it says nothing this reads.
std::uint64_t DeclaredPixels(const std::uint8_t* data, std::size_t size) {
  if (size >= 24 && BigEndian(data, 4) == 0x89504E47) {  // PNG: IHDR first
    return std::uint64_t{BigEndian(data + 16, 4)} * BigEndian(data + 20, 4);
  }
  if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
    const auto height = static_cast<std::int32_t>(LittleEndian(data + 22, 4));
    return std::uint64_t{LittleEndian(data + 18, 4)} *
           static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  }
  if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8) {  // JPEG: the first frame header
    for (std::size_t at = 2; at + 9 <= size;) {
      if (data[at] != 0xFF) return 0;
      const std::uint8_t marker = data[at + 1];
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return std::uint64_t{BigEndian(data + at + 5, 2)} * BigEndian(data + at + 7, 2);
      at += 2 + BigEndian(data + at + 2, 2);
    }
    return 0;
  }
  // TGA has no signature; its colour map and image type bytes come close.
  const bool tga = size >= 18 && data[1] <= 1 && (data[2] & ~8u) >= 1 && (data[2] & ~8u) <= 3;
  if (tga) return std::uint64_t{LittleEndian(data + 12, 2)} * LittleEndian(data + 14, 2);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (DeclaredPixels(data, size) > kMaxSearchedPixels) return -1;
  const std::string broken = input_checks::CheckImageInput({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "image property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
