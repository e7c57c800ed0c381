#include "image/texture_image.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "image/stb_libraries.h"

namespace shadekit {
namespace {

struct StbFree {
  void operator()(unsigned char* pixels) const { stb::FreeImage(pixels); }
};

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

char LowerAscii(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

// Whether every Huffman table a JPEG may define holds at most 256 codes. The
// stb_image of Debian 12 trusts the counts and writes past its tables when
// they sum to more, so such files are refused before it sees them. stb_image
// skips stray bytes while it looks for markers, so every FF C4 pair is read
// as the start of a table segment, the way stb_image would read it (bytes
// past the end read as 0).
bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes) {
  const auto byteAt = [&](std::size_t at) -> std::size_t {
    return at < bytes.size() ? bytes[at] : 0;
  };
  for (std::size_t marker = 0; marker + 1 < bytes.size(); ++marker) {
    if (bytes[marker] != 0xFF || bytes[marker + 1] != 0xC4) continue;
    long remaining = static_cast<long>(byteAt(marker + 2) << 8 | byteAt(marker + 3)) - 2;
    std::size_t at = marker + 4;
    while (remaining > 0 && at < bytes.size()) {
      std::size_t codes = 0;
      for (std::size_t i = 1; i <= 16; ++i) codes += byteAt(at + i);
      if (codes > 256) return false;
      at += 17 + codes;
      remaining -= static_cast<long>(17 + codes);
    }
  }
  return true;
}

// Whether stb_image takes the bytes for a JPEG: it skips any number of fill
// bytes (FF) before the start-of-image marker's D8.
bool ReadAsJpegByStb(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] == 0xFF) ++at;
  return at > 0 && at < bytes.size() && bytes[at] == 0xD8;
}

// The same PNG without its empty IDAT chunks, or empty when it has none
// after the first chunk. stb_image copies an empty IDAT that comes before
// any data through a null pointer (undefined); an empty chunk adds nothing
// to the image, so the file decodes the same without it.
std::vector<std::uint8_t> WithoutEmptyPngDataChunks(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kSignatureBytes = 8;
  constexpr std::size_t kChunkFrameBytes = 12;  // length, type, CRC
  std::vector<std::uint8_t> kept;
  std::size_t copiedUpTo = 0;
  for (std::size_t at = kSignatureBytes; at + kChunkFrameBytes <= bytes.size();) {
    const std::uint64_t length = static_cast<std::uint64_t>(bytes[at]) << 24 |
                                 static_cast<std::uint64_t>(bytes[at + 1]) << 16 |
                                 static_cast<std::uint64_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length == 0 && at > kSignatureBytes && std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
      kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
      copiedUpTo = at + kChunkFrameBytes;
    }
    if (length > bytes.size() - at - kChunkFrameBytes) break;
    at += kChunkFrameBytes + static_cast<std::size_t>(length);
  }
  if (copiedUpTo == 0) return {};
  kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo), bytes.end());
  return kept;
}

bool IsAnyOf(std::string_view format, std::initializer_list<std::string_view> formats) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

}  // namespace

std::string_view ImageFormatOfContent(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (StartsWith(bytes, "\xff\xd8\xff")) return "JPEG";
  if (StartsWith(bytes, "BM")) return "BMP";
  if (StartsWith(bytes, "GIF8")) return "GIF";
  if (StartsWith(bytes, "#?RADIANCE\n") || StartsWith(bytes, "#?RGBE\n")) return "Radiance HDR";
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
      std::isspace(bytes[2])) {
    return "PNM";
  }
  if (StartsWith(bytes, "8BPS")) return "Photoshop";
  if (StartsWith(bytes, "\x53\x80\xf6\x34")) return "Softimage PIC";
  return {};
}

std::string_view ImageFormatOfName(std::string_view fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension;
  for (char character : fileName.substr(dot + 1)) extension += LowerAscii(character);
  if (extension == "png") return "PNG";
  if (extension == "jpg" || extension == "jpeg" || extension == "jpe") return "JPEG";
  if (extension == "bmp" || extension == "dib") return "BMP";
  if (extension == "gif") return "GIF";
  if (extension == "tga") return "TGA";
  return {};
}

bool DecodeImage(std::span<const std::uint8_t> bytes, DecodedImage* decoded, std::string* cause,
                 std::int64_t maxPixels) {
  if (bytes.empty()) {
    *cause = "empty file";
    return false;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    *cause = "file too large";
    return false;
  }
  const std::string_view format = ImageFormatOfContent(bytes);
  if (!format.empty() && !IsAnyOf(format, {"PNG", "JPEG", "BMP"})) {
    *cause = std::string(format) + " data: only PNG, JPEG, BMP and TGA images are read";
    return false;
  }
  if (ReadAsJpegByStb(bytes) && !JpegHuffmanTablesFit(bytes)) {
    *cause = "corrupt JPEG: a Huffman table of more than 256 codes";
    return false;
  }
  std::vector<std::uint8_t> repaired;
  if (format == "PNG") {
    repaired = WithoutEmptyPngDataChunks(bytes);
    if (!repaired.empty()) bytes = repaired;
  }
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stb::ImageInfo(bytes.data(), length, &width, &height, &channels)) {
    *cause = std::string("cannot decode: ") + stb::FailureReason();
    // stb_image refuses headers of too many pixels without saying so; a
    // PNG's size is easy to read back for the cause.
    if (format == "PNG" && bytes.size() >= 24) {
      const auto bigEndian = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) << 24 |
               static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 3]);
      };
      const std::uint64_t pngWidth = bigEndian(16), pngHeight = bigEndian(20);
      if (pngWidth * pngHeight > static_cast<std::uint64_t>(kMaxImagePixels)) {
        *cause = std::to_string(pngWidth) + " x " + std::to_string(pngHeight) +
                 " image: more pixels than the " + std::to_string(kMaxImagePixels) + " read";
      }
    }
    return false;
  }
  // A BMP stored top row first gives its height negative; stb_image's info
  // passes it on as written, while its decoder reads such files upright.
  if (height < 0 && height != INT_MIN && ImageFormatOfContent(bytes) == "BMP") height = -height;
  if (width <= 0 || height <= 0) {
    *cause = std::to_string(width) + " x " + std::to_string(height) + " image";
    return false;
  }
  const std::int64_t pixelCount = static_cast<std::int64_t>(width) * height;
  if (pixelCount > kMaxImagePixels) {
    *cause = std::to_string(width) + " x " + std::to_string(height) +
             " image: more pixels than the " + std::to_string(kMaxImagePixels) + " read";
    return false;
  }
  if (pixelCount > maxPixels) {
    *cause = std::to_string(width) + " x " + std::to_string(height) +
             " image: more pixels than the " +
             std::to_string(std::max<std::int64_t>(maxPixels, 0)) + " left to decode";
    return false;
  }
  std::unique_ptr<unsigned char, StbFree> pixels(
      stb::LoadImage(bytes.data(), length, &width, &height, &channels, 4));
  if (!pixels) {
    *cause = std::string("cannot decode: ") + stb::FailureReason();
    return false;
  }
  decoded->channels = channels;
  decoded->image.width = width;
  decoded->image.height = height;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  decoded->image.pixels.assign(pixels.get(), pixels.get() + size);
  return true;
}

TexelImage ApplyAlphaPlane(const TexelImage& color, const DecodedImage& plane) {
  TexelImage result = color;
  const TexelImage& alpha = plane.image;
  const bool hasAlpha = plane.channels == 2 || plane.channels == 4;
  for (int y = 0; y < color.height; ++y) {
    const int planeY = static_cast<int>(static_cast<std::int64_t>(y) * alpha.height / color.height);
    for (int x = 0; x < color.width; ++x) {
      const int planeX = static_cast<int>(static_cast<std::int64_t>(x) * alpha.width / color.width);
      const std::uint8_t* source =
          &alpha.pixels[(static_cast<std::size_t>(planeY) * static_cast<std::size_t>(alpha.width) +
                         static_cast<std::size_t>(planeX)) *
                        4];
      // Grey images decode with equal channels; for colour ones the
      // luminance of Rec. 601 stands for the grey level.
      const int grey = (source[0] * 299 + source[1] * 587 + source[2] * 114 + 500) / 1000;
      result.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(color.width) +
                     static_cast<std::size_t>(x)) *
                        4 +
                    3] = hasAlpha ? source[3] : static_cast<std::uint8_t>(grey);
    }
  }
  return result;
}

bool HasTranslucentPixels(const TexelImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return true;
  }
  return false;
}

namespace {

TexelImage HalveImage(const TexelImage& source) {
  TexelImage half;
  half.width = std::max(1, source.width / 2);
  half.height = std::max(1, source.height / 2);
  half.pixels.resize(static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height) *
                     4);
  // A side already 1 texel long averages that texel with itself.
  const std::size_t stepX = source.width > 1 ? 4 : 0;
  const std::size_t sourceRow = static_cast<std::size_t>(source.width) * 4;
  const std::size_t stepY = source.height > 1 ? sourceRow : 0;
  std::uint8_t* out = half.pixels.data();
  for (int y = 0; y < half.height; ++y) {
    const std::uint8_t* top = source.pixels.data() + static_cast<std::size_t>(y) * 2 * stepY;
    const std::uint8_t* bottom = top + stepY;
    for (int x = 0; x < half.width; ++x, top += 2 * stepX, bottom += 2 * stepX) {
      for (std::size_t channel = 0; channel < 4; ++channel) {
        const unsigned sum =
            top[channel] + top[stepX + channel] + bottom[channel] + bottom[stepX + channel];
        *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  return half;
}

}  // namespace

TextureLevels BuildTextureLevels(TexelImage image, int maxSize, bool* scaledDown) {
  TextureLevels texture;
  *scaledDown = false;
  maxSize = std::max(1, maxSize);
  if (image.width > maxSize || image.height > maxSize) {
    const double scale = static_cast<double>(maxSize) / std::max(image.width, image.height);
    TexelImage scaled;
    scaled.width = std::clamp(static_cast<int>(image.width * scale), 1, maxSize);
    scaled.height = std::clamp(static_cast<int>(image.height * scale), 1, maxSize);
    scaled.pixels.resize(static_cast<std::size_t>(scaled.width) *
                         static_cast<std::size_t>(scaled.height) * 4);
    stb::ResizeImage(image.pixels.data(), image.width, image.height, scaled.pixels.data(),
                     scaled.width, scaled.height, 4);
    image = std::move(scaled);
    *scaledDown = true;
  }
  texture.translucent = HasTranslucentPixels(image);
  texture.levels.push_back(std::move(image));
  while (texture.levels.back().width > 1 || texture.levels.back().height > 1) {
    texture.levels.push_back(HalveImage(texture.levels.back()));
  }
  return texture;
}

}  // namespace shadekit
