#include "png_writer.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type and CRC
constexpr std::size_t kHeaderLength = 13;

// Far above any capture, and low enough that a hostile header cannot make
// the reader promise gigabytes.
constexpr std::uint32_t kMaxDimension = 16384;
constexpr long kMaxFileSize = 256L * 1024 * 1024;

constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kColourTypeRgba = 6;

enum FilterType : std::uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

std::string SystemError(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

void AppendUint32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t ReadUint32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The CRC covers the type and the data, not the length.
std::uint32_t ChunkCrc(const std::uint8_t* typeAndData, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), typeAndData, static_cast<uInt>(size)));
}

void AppendChunk(std::vector<std::uint8_t>* out, const char (&type)[5],
                 std::span<const std::uint8_t> data) {
  AppendUint32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeStart = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  AppendUint32(out, ChunkCrc(out->data() + typeStart, out->size() - typeStart));
}

int PaethPredictor(int left, int above, int aboveLeft) {
  const int estimate = left + above - aboveLeft;
  const int distanceLeft = std::abs(estimate - left);
  const int distanceAbove = std::abs(estimate - above);
  const int distanceAboveLeft = std::abs(estimate - aboveLeft);
  if (distanceLeft <= distanceAbove && distanceLeft <= distanceAboveLeft) return left;
  if (distanceAbove <= distanceAboveLeft) return above;
  return aboveLeft;
}

// Inflates the image data as it arrives and undoes the row filters one row at
// a time, so memory follows the data actually present, not the header's
// claimed size.
class ScanlineDecoder {
 public:
  ScanlineDecoder(std::uint32_t width, std::uint32_t height, int channels, std::vector<std::uint8_t>* rgb)
      : height_(height), channels_(channels), rgb_(rgb),
        row_(1 + std::size_t{width} * channels), previousRow_(std::size_t{width} * channels) {}
  ~ScanlineDecoder() {
    if (started_) inflateEnd(&stream_);
  }
  ScanlineDecoder(const ScanlineDecoder&) = delete;
  ScanlineDecoder& operator=(const ScanlineDecoder&) = delete;

  bool Feed(std::span<const std::uint8_t> compressed, std::string* error) {
    if (!started_) {
      if (inflateInit(&stream_) != Z_OK) return Fail(error, "cannot start zlib");
      started_ = true;
    }
    // Data after the end of the zlib stream is ignored, as other readers do.
    stream_.next_in = const_cast<Bytef*>(compressed.data());
    stream_.avail_in = static_cast<uInt>(compressed.size());
    while (stream_.avail_in > 0 && !streamEnded_) {
      stream_.next_out = row_.data() + rowFilled_;
      stream_.avail_out = static_cast<uInt>(row_.size() - rowFilled_);
      const uInt inputBefore = stream_.avail_in;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = row_.size() - rowFilled_ - stream_.avail_out;
      if (result == Z_STREAM_END) {
        streamEnded_ = true;
      } else if (result != Z_OK) {
        return Fail(error, std::string("corrupt image data: ") + (stream_.msg ? stream_.msg : "zlib error"));
      } else if (produced == 0 && stream_.avail_in == inputBefore) {
        return Fail(error, "corrupt image data: zlib made no progress");
      }
      if (produced > 0 && rowsDone_ == height_) return Fail(error, "more image data than the image has rows");
      rowFilled_ += produced;
      if (rowFilled_ == row_.size() && !FinishRow(error)) return false;
    }
    return true;
  }

  bool Finish(std::string* error) const {
    if (rowsDone_ < height_ || !streamEnded_) {
      return Fail(error, "image data ends early (" + std::to_string(rowsDone_) + " of " +
                             std::to_string(height_) + " rows)");
    }
    return true;
  }

 private:
  bool FinishRow(std::string* error) {
    const std::uint8_t filter = row_[0];
    std::uint8_t* current = row_.data() + 1;
    const std::size_t length = previousRow_.size();
    const std::size_t bytesPerPixel = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < length; ++i) {
      const int left = i >= bytesPerPixel ? current[i - bytesPerPixel] : 0;
      const int above = previousRow_[i];
      const int aboveLeft = i >= bytesPerPixel ? previousRow_[i - bytesPerPixel] : 0;
      int predictor = 0;
      switch (filter) {
        case kFilterNone: predictor = 0; break;
        case kFilterSub: predictor = left; break;
        case kFilterUp: predictor = above; break;
        case kFilterAverage: predictor = (left + above) / 2; break;
        case kFilterPaeth: predictor = PaethPredictor(left, above, aboveLeft); break;
        default:
          return Fail(error, "unknown filter type " + std::to_string(filter) + " in row " +
                                 std::to_string(rowsDone_));
      }
      current[i] = static_cast<std::uint8_t>(current[i] + predictor);
    }
    for (std::size_t pixel = 0; pixel < length; pixel += bytesPerPixel) {
      rgb_->insert(rgb_->end(), current + pixel, current + pixel + 3);
    }
    std::memcpy(previousRow_.data(), current, length);
    rowFilled_ = 0;
    ++rowsDone_;
    return true;
  }

  std::uint32_t height_;
  int channels_;
  std::vector<std::uint8_t>* rgb_;
  std::vector<std::uint8_t> row_;          // filter byte, then the row
  std::vector<std::uint8_t> previousRow_;  // unfiltered, zero before the first
  std::size_t rowFilled_ = 0;
  std::uint32_t rowsDone_ = 0;
  z_stream stream_{};
  bool started_ = false;
  bool streamEnded_ = false;
};

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  FilePointer file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(error, SystemError("cannot open", path));
  std::array<std::uint8_t, 65536> buffer;
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (bytes->size() + count > static_cast<std::size_t>(kMaxFileSize)) {
      return Fail(error, path + " is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + count);
  }
  if (std::ferror(file.get())) return Fail(error, SystemError("cannot read", path));
  return true;
}

bool IsLetter(std::uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

struct Header {
  std::uint32_t width;
  std::uint32_t height;
  int channels;
};

bool ParseHeader(const std::uint8_t* data, std::uint32_t length, Header* header, std::string* error) {
  if (length != kHeaderLength) return Fail(error, "IHDR has length " + std::to_string(length));
  header->width = ReadUint32(data);
  header->height = ReadUint32(data + 4);
  const std::uint8_t bitDepth = data[8];
  const std::uint8_t colourType = data[9];
  if (header->width == 0 || header->height == 0) return Fail(error, "image has no pixels");
  if (header->width > kMaxDimension || header->height > kMaxDimension) {
    return Fail(error, "image of " + std::to_string(header->width) + " x " + std::to_string(header->height) +
                           " is larger than " + std::to_string(kMaxDimension) + " on a side");
  }
  if (bitDepth != 8) return Fail(error, "bit depth " + std::to_string(bitDepth) + " is not supported (8 only)");
  if (colourType == kColourTypeRgb) {
    header->channels = 3;
  } else if (colourType == kColourTypeRgba) {
    header->channels = 4;
  } else {
    return Fail(error, "colour type " + std::to_string(colourType) + " is not supported (RGB or RGBA only)");
  }
  if (data[10] != 0) return Fail(error, "unknown compression method " + std::to_string(data[10]));
  if (data[11] != 0) return Fail(error, "unknown filter method " + std::to_string(data[11]));
  if (data[12] == 1) return Fail(error, "interlaced images are not supported");
  if (data[12] != 0) return Fail(error, "unknown interlace method " + std::to_string(data[12]));
  return true;
}

bool DecodePng(std::span<const std::uint8_t> file, Header* header, std::vector<std::uint8_t>* rgb,
               std::string* error) {
  if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return Fail(error, "not a PNG file");
  }
  std::size_t position = kSignature.size();
  std::unique_ptr<ScanlineDecoder> decoder;
  bool sawImageData = false;
  while (true) {
    if (file.size() - position < kChunkOverhead) return Fail(error, "file ends before IEND");
    const std::uint32_t length = ReadUint32(file.data() + position);
    const std::uint8_t* type = file.data() + position + 4;
    const std::uint8_t* data = type + 4;
    if (length > file.size() - position - kChunkOverhead) return Fail(error, "chunk runs past the end of the file");
    const std::string typeName(reinterpret_cast<const char*>(type), 4);
    if (!std::all_of(type, type + 4, IsLetter)) return Fail(error, "malformed chunk type");
    if (ReadUint32(data + length) != ChunkCrc(type, 4 + std::size_t{length})) {
      return Fail(error, "CRC mismatch in chunk " + typeName);
    }
    position += kChunkOverhead + length;

    const bool first = !decoder;
    if (first != (typeName == "IHDR")) return Fail(error, first ? "first chunk is not IHDR" : "second IHDR");
    if (typeName == "IHDR") {
      if (!ParseHeader(data, length, header, error)) return false;
      decoder = std::make_unique<ScanlineDecoder>(header->width, header->height, header->channels, rgb);
    } else if (typeName == "IDAT") {
      sawImageData = true;
      if (!decoder->Feed({data, length}, error)) return false;
    } else if (typeName == "IEND") {
      if (!sawImageData) return Fail(error, "no image data");
      return decoder->Finish(error);
    } else if (typeName != "PLTE" && (type[0] & 0x20) == 0) {
      // A lower-case first letter marks a chunk that is safe to skip; PLTE
      // is only a suggestion for RGB images.
      return Fail(error, "unknown critical chunk " + typeName);
    }
  }
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb,
              std::string* error) {
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxDimension ||
      static_cast<std::uint32_t>(height) > kMaxDimension) {
    return Fail(error, "cannot write an image of " + std::to_string(width) + " x " + std::to_string(height));
  }
  const std::size_t rowLength = static_cast<std::size_t>(width) * 3;
  if (rgb.size() != rowLength * static_cast<std::size_t>(height)) {
    return Fail(error, "pixel data has " + std::to_string(rgb.size()) + " bytes for " + std::to_string(width) +
                           " x " + std::to_string(height));
  }

  // Every row filtered with Up: rendered frames change little from row to row.
  std::vector<std::uint8_t> filtered;
  filtered.reserve((rowLength + 1) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    filtered.push_back(kFilterUp);
    const std::uint8_t* row = rgb.data() + y * rowLength;
    for (std::size_t i = 0; i < rowLength; ++i) {
      filtered.push_back(static_cast<std::uint8_t>(row[i] - (y > 0 ? row[i - rowLength] : 0)));
    }
  }
  uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> compressed(compressedSize);
  if (compress2(compressed.data(), &compressedSize, filtered.data(), static_cast<uLong>(filtered.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return Fail(error, "cannot compress the image");
  }
  compressed.resize(compressedSize);

  std::vector<std::uint8_t> header;
  AppendUint32(&header, static_cast<std::uint32_t>(width));
  AppendUint32(&header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, kColourTypeRgb, 0, 0, 0});

  std::vector<std::uint8_t> file(kSignature.begin(), kSignature.end());
  AppendChunk(&file, "IHDR", header);
  AppendChunk(&file, "IDAT", compressed);
  AppendChunk(&file, "IEND", {});

  FilePointer output(std::fopen(path.c_str(), "wb"));
  if (!output) return Fail(error, SystemError("cannot create", path));
  if (std::fwrite(file.data(), 1, file.size(), output.get()) != file.size()) {
    return Fail(error, SystemError("cannot write", path));
  }
  // Closing flushes; a full disk shows up here.
  if (std::fclose(output.release()) != 0) return Fail(error, SystemError("cannot write", path));
  return true;
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb,
             std::string* error) {
  if (!width || !height || !rgb) return Fail(error, "no place for the image");
  std::vector<std::uint8_t> file;
  if (!ReadWholeFile(path, &file, error)) return false;
  Header header{};
  std::vector<std::uint8_t> pixels;
  std::string cause;
  if (!DecodePng(file, &header, &pixels, &cause)) return Fail(error, path + ": " + cause);
  *width = static_cast<int>(header.width);
  *height = static_cast<int>(header.height);
  *rgb = std::move(pixels);
  return true;
}

}  // namespace platform
