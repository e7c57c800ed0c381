#include "png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Building PNG files by hand ---------------------------------------------

std::string BigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string typeAndData = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                         static_cast<uInt>(typeAndData.size()));
  return BigEndian32(static_cast<std::uint32_t>(data.size())) + typeAndData +
         BigEndian32(static_cast<std::uint32_t>(crc));
}

struct HeaderFields {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  int bitDepth = 8;
  int colourType = 2;
  int compression = 0;
  int filterMethod = 0;
  int interlace = 0;
};

std::string HeaderChunk(const HeaderFields& fields) {
  std::string data = BigEndian32(fields.width) + BigEndian32(fields.height);
  for (int field : {fields.bitDepth, fields.colourType, fields.compression, fields.filterMethod, fields.interlace}) {
    data.push_back(static_cast<char>(field));
  }
  return Chunk("IHDR", data);
}

std::string Compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, raw.data(), static_cast<uLong>(raw.size()));
  compressed.resize(size);
  return compressed;
}

const std::string kSignature = "\x89PNG\r\n\x1A\n";
const std::string kEnd = Chunk("IEND", "");

// Unfiltered scanlines of a 2 x 2 RGB image, for the malformed-file cases.
const Bytes kTwoRows = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::filesystem::path(::testing::TempDir()) /
               ("png_test_" + std::to_string(getpid()) + "_" + test->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (scratch_ / name).string(); }

  std::string WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string ReadBytes(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path scratch_;
};

Bytes Gradient(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x * 7 + y * 13));
      rgb.push_back(static_cast<std::uint8_t>(x ^ (y * 3)));
      rgb.push_back(static_cast<std::uint8_t>(255 - x - y));
    }
  }
  return rgb;
}

// ---- Writing and reading back -----------------------------------------------

TEST_F(PngTest, WrittenImagesReadBackExactly) {
  const struct {
    int width;
    int height;
  } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {300, 4}, {2, 90}};
  for (const auto& size : sizes) {
    const Bytes rgb = Gradient(size.width, size.height);
    const std::string path = PathOf("gradient.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, size.width, size.height, rgb, &error)) << error;
    int width = 0;
    int height = 0;
    Bytes readBack;
    ASSERT_TRUE(ReadPng(path, &width, &height, &readBack, &error)) << error;
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);
    EXPECT_EQ(readBack, rgb) << size.width << " x " << size.height;
  }
}

TEST_F(PngTest, WritingRefusesBadArguments) {
  const Bytes sixPixels(18, 0x80);
  const struct {
    const char* name;
    std::string path;
    int width;
    int height;
    std::size_t byteCount;
  } cases[] = {
      {"zero width", PathOf("a.png"), 0, 6, 0},
      {"negative height", PathOf("a.png"), 6, -1, 18},
      {"too wide", PathOf("a.png"), 16385, 1, 18},
      {"too few bytes", PathOf("a.png"), 3, 2, 17},
      {"too many bytes", PathOf("a.png"), 2, 2, 18},
      {"folder missing", PathOf("missing/a.png"), 3, 2, 18},
  };
  for (const auto& writeCase : cases) {
    std::string error;
    EXPECT_FALSE(WritePng(writeCase.path, writeCase.width, writeCase.height,
                          std::span(sixPixels).first(writeCase.byteCount), &error))
        << writeCase.name;
    EXPECT_FALSE(error.empty()) << writeCase.name;
    EXPECT_FALSE(std::filesystem::exists(writeCase.path)) << writeCase.name;
  }
}

// ---- Filters ----------------------------------------------------------------

struct FilterCase {
  const char* name;
  int width;
  int height;
  int colourType;
  Bytes scanlines;  // filter byte then row, for each row
  Bytes expected;   // RGB
};

// Worked by hand from the filter definitions.
const FilterCase kFilterCases[] = {
    {"none", 2, 1, 2, {0, 1, 2, 3, 250, 251, 252}, {1, 2, 3, 250, 251, 252}},
    {"sub adds the left pixel modulo 256", 2, 1, 2, {1, 10, 20, 30, 5, 250, 1}, {10, 20, 30, 15, 14, 31}},
    {"up adds the pixel above", 1, 2, 2, {0, 100, 200, 255, 2, 1, 100, 2}, {100, 200, 255, 101, 44, 1}},
    {"up on the first row sees zeros", 1, 1, 2, {2, 7, 8, 9}, {7, 8, 9}},
    {"average sums in more than a byte", 2, 2, 2,
     {0, 200, 200, 200, 250, 250, 250, 3, 1, 2, 3, 0, 0, 100},
     {200, 200, 200, 250, 250, 250, 101, 102, 103, 175, 176, 20}},
    {"average on the first row halves the left pixel", 2, 1, 2, {3, 10, 20, 30, 10, 10, 10},
     {10, 20, 30, 15, 20, 25}},
    // Channel by channel the second pixel of row two hits: left and
    // above-left tie (left wins), above and above-left tie (above wins), and
    // above-left nearest.
    {"paeth breaks ties in the defined order", 2, 2, 2,
     {0, 100, 100, 20, 110, 80, 30, 4, 236, 10, 246, 1, 2, 3},
     {100, 100, 20, 110, 80, 30, 80, 110, 10, 81, 82, 23}},
    {"rgba sub steps by four bytes and drops alpha", 2, 1, 6, {1, 1, 2, 3, 4, 10, 20, 30, 40},
     {1, 2, 3, 11, 22, 33}},
    {"rgba paeth looks four bytes back", 2, 2, 6,
     {0, 10, 20, 30, 255, 40, 50, 60, 255, 4, 0, 0, 0, 0, 0, 0, 0, 0},
     {10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60}},
};

TEST_F(PngTest, ReadingUndoesEveryFilter) {
  for (const FilterCase& filterCase : kFilterCases) {
    HeaderFields header;
    header.width = filterCase.width;
    header.height = filterCase.height;
    header.colourType = filterCase.colourType;
    const std::string path = WriteBytes(
        "filter.png", kSignature + HeaderChunk(header) + Chunk("IDAT", Compress(filterCase.scanlines)) + kEnd);
    int width = 0;
    int height = 0;
    Bytes rgb;
    std::string error;
    ASSERT_TRUE(ReadPng(path, &width, &height, &rgb, &error)) << filterCase.name << ": " << error;
    EXPECT_EQ(width, filterCase.width) << filterCase.name;
    EXPECT_EQ(height, filterCase.height) << filterCase.name;
    EXPECT_EQ(rgb, filterCase.expected) << filterCase.name;
  }
}

TEST_F(PngTest, ReadingAcceptsSplitDataAndSkipsAncillaryChunks) {
  const std::string compressed = Compress(kTwoRows);
  std::string splitData;
  for (std::size_t i = 0; i < compressed.size(); i += 3) splitData += Chunk("IDAT", compressed.substr(i, 3));
  const struct {
    const char* name;
    std::string chunks;
  } cases[] = {
      {"data in three-byte chunks", splitData},
      {"an empty data chunk in between",
       Chunk("IDAT", compressed.substr(0, 5)) + Chunk("IDAT", "") + Chunk("IDAT", compressed.substr(5))},
      {"text, gamma and a suggested palette",
       Chunk("tEXt", std::string("Comment\0made by hand", 20)) + Chunk("gAMA", BigEndian32(45455)) +
           Chunk("PLTE", std::string(6, '\x10')) + Chunk("IDAT", compressed) +
           Chunk("tIME", std::string(7, '\1'))},
  };
  for (const auto& validCase : cases) {
    const std::string path = WriteBytes("valid.png", kSignature + HeaderChunk({}) + validCase.chunks + kEnd);
    int width = 0;
    int height = 0;
    Bytes rgb;
    std::string error;
    EXPECT_TRUE(ReadPng(path, &width, &height, &rgb, &error)) << validCase.name << ": " << error;
    EXPECT_EQ(rgb, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << validCase.name;
  }
}

// ---- Malformed files --------------------------------------------------------

std::string WithHeader(void (*change)(HeaderFields*)) {
  HeaderFields header;
  change(&header);
  return kSignature + HeaderChunk(header) + Chunk("IDAT", Compress(kTwoRows)) + kEnd;
}

std::string WithScanlines(const Bytes& scanlines) {
  return kSignature + HeaderChunk({}) + Chunk("IDAT", Compress(scanlines)) + kEnd;
}

std::string WithChunksAfterHeader(const std::string& chunks) { return kSignature + HeaderChunk({}) + chunks; }

std::string WithBadHeaderCrc() {
  std::string file = WithScanlines(kTwoRows);
  file[kSignature.size() + 8 + 13] ^= 0x01;  // first CRC byte of IHDR
  return file;
}

TEST_F(PngTest, ReadingRejectsMalformedFilesWithACause) {
  const std::string data = Chunk("IDAT", Compress(kTwoRows));
  const std::string compressed = Compress(kTwoRows);
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"empty file", "", "not a PNG"},
      {"another format", "GIF89a", "not a PNG"},
      {"signature alone", kSignature, "ends before IEND"},
      {"data before the header", kSignature + data + kEnd, "first chunk is not IHDR"},
      {"short header", kSignature + Chunk("IHDR", std::string(12, '\0')) + data + kEnd, "IHDR has length 12"},
      {"zero width", WithHeader([](HeaderFields* h) { h->width = 0; }), "no pixels"},
      {"zero height", WithHeader([](HeaderFields* h) { h->height = 0; }), "no pixels"},
      {"too wide", WithHeader([](HeaderFields* h) { h->width = 16385; }), "larger than 16384"},
      {"height near 2^32", WithHeader([](HeaderFields* h) { h->height = 0xFFFFFFFF; }), "larger than 16384"},
      {"16 bits", WithHeader([](HeaderFields* h) { h->bitDepth = 16; }), "bit depth 16"},
      {"palette", WithHeader([](HeaderFields* h) { h->colourType = 3; }), "colour type 3"},
      {"grey", WithHeader([](HeaderFields* h) { h->colourType = 0; }), "colour type 0"},
      {"compression method", WithHeader([](HeaderFields* h) { h->compression = 1; }), "compression method 1"},
      {"filter method", WithHeader([](HeaderFields* h) { h->filterMethod = 1; }), "filter method 1"},
      {"interlaced", WithHeader([](HeaderFields* h) { h->interlace = 1; }), "interlaced"},
      {"interlace method", WithHeader([](HeaderFields* h) { h->interlace = 2; }), "interlace method 2"},
      {"header CRC", WithBadHeaderCrc(), "CRC mismatch in chunk IHDR"},
      {"second header", WithChunksAfterHeader(HeaderChunk({}) + data + kEnd), "second IHDR"},
      {"chunk past the end", WithChunksAfterHeader(BigEndian32(0x7FFFFFFF) + "IDAT" + compressed), "past the end"},
      {"length of 2^32 - 1", WithChunksAfterHeader(BigEndian32(0xFFFFFFFF) + "IDAT" + compressed), "past the end"},
      {"unknown critical chunk", WithChunksAfterHeader(Chunk("ZZZZ", "x") + data + kEnd), "critical chunk ZZZZ"},
      {"chunk type not letters", WithChunksAfterHeader(Chunk("ID@T", compressed) + kEnd), "chunk type"},
      {"no data", WithChunksAfterHeader(kEnd), "no image data"},
      {"no end", WithChunksAfterHeader(data), "ends before IEND"},
      {"too few rows", WithScanlines({0, 1, 2, 3, 4, 5, 6}), "ends early (1 of 2 rows)"},
      {"too many rows", WithScanlines({0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}),
       "more image data"},
      {"part of a row too many", WithScanlines({0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0}), "more image data"},
      {"filter type 5", WithScanlines({0, 1, 2, 3, 4, 5, 6, 5, 1, 2, 3, 4, 5, 6}),
       "unknown filter type 5 in row 1"},
      {"not zlib", WithChunksAfterHeader(Chunk("IDAT", "\x78\x9C\xFF\xFF\xFF\xFF\xFF\xFF") + kEnd),
       "corrupt image data"},
      {"zlib cut short", WithChunksAfterHeader(Chunk("IDAT", compressed.substr(0, compressed.size() - 5)) + kEnd),
       "ends early"},
  };
  for (const auto& badCase : cases) {
    const std::string path = WriteBytes("bad.png", badCase.bytes);
    int width = -7;
    int height = -7;
    Bytes rgb = {42};
    std::string error;
    EXPECT_FALSE(ReadPng(path, &width, &height, &rgb, &error)) << badCase.name;
    EXPECT_NE(error.find(badCase.cause), std::string::npos) << badCase.name << ": " << error;
    EXPECT_EQ(width, -7) << badCase.name;
    EXPECT_EQ(rgb, Bytes{42}) << badCase.name;
  }
}

TEST_F(PngTest, ReadingAMissingFileFails) {
  int width = 0;
  int height = 0;
  Bytes rgb;
  std::string error;
  EXPECT_FALSE(ReadPng(PathOf("nothing.png"), &width, &height, &rgb, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Every chunk is length, type, data and CRC, so any cut or any changed byte
// of a written file must be caught, never crash or be read as an image.
TEST_F(PngTest, EveryTruncationAndEveryChangedByteIsRefused) {
  const std::string original = PathOf("original.png");
  std::string error;
  ASSERT_TRUE(WritePng(original, 3, 2, Gradient(3, 2), &error)) << error;
  const std::string bytes = ReadBytes(original);
  ASSERT_GT(bytes.size(), kSignature.size());
  int width = 0;
  int height = 0;
  Bytes rgb;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(ReadPng(WriteBytes("cut.png", bytes.substr(0, length)), &width, &height, &rgb, &error))
        << "cut to " << length << " bytes";
  }
  for (std::size_t position = 0; position < bytes.size(); ++position) {
    std::string changed = bytes;
    changed[position] = static_cast<char>(changed[position] ^ 0x20);
    EXPECT_FALSE(ReadPng(WriteBytes("changed.png", changed), &width, &height, &rgb, &error))
        << "byte " << position << " changed";
  }
}

// ---- Other tools' PNGs ------------------------------------------------------

const char kConvert[] = "/usr/bin/convert";

std::string ToPpm(int width, int height, const Bytes& rgb) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(rgb.begin(), rgb.end());
}

bool FromPpm(const std::string& ppm, int* width, int* height, Bytes* rgb) {
  std::istringstream input(ppm);
  std::string magic;
  int maximum = 0;
  input >> magic >> *width >> *height >> maximum;
  if (magic != "P6" || maximum != 255 || input.get() != '\n') return false;
  rgb->assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  return rgb->size() == static_cast<std::size_t>(*width) * *height * 3;
}

bool RunConvert(const std::string& arguments) {
  return std::system((std::string(kConvert) + " " + arguments + " 2>&1").c_str()) == 0;
}

// Bands of rows that make libpng's adaptive choice pick every filter type:
// a ramp (Sub), repeated rows (Up), a plane (Paeth), a checkerboard of
// values and zeros (Average) and noise (None).
Bytes FilterExercisingPattern(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        int value = 0;
        switch (y / 4) {
          case 0: value = x * 9 + channel * 40; break;
          case 1: value = (x * 37 + channel * 11) * (x + 3); break;
          case 2: value = x * 5 + y * 7 + channel * 30; break;
          case 3: value = (x + y) % 2 ? (x * x * 7 + y * 13 + channel) * 31 : 0; break;
          default: value = (x * 131 + y * 71 + channel * 17) ^ (x * y); break;
        }
        rgb.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return rgb;
}

TEST_F(PngTest, ImageMagickReadsWrittenImages) {
  if (!std::filesystem::exists(kConvert)) GTEST_SKIP() << kConvert << " is not installed";
  const Bytes rgb = Gradient(37, 11);
  const std::string png = PathOf("written.png");
  const std::string ppm = PathOf("converted.ppm");
  std::string error;
  ASSERT_TRUE(WritePng(png, 37, 11, rgb, &error)) << error;
  ASSERT_TRUE(RunConvert("'" + png + "' 'ppm:" + ppm + "'"));
  int width = 0;
  int height = 0;
  Bytes converted;
  ASSERT_TRUE(FromPpm(ReadBytes(ppm), &width, &height, &converted));
  EXPECT_EQ(width, 37);
  EXPECT_EQ(height, 11);
  EXPECT_EQ(converted, rgb);
}

TEST_F(PngTest, ReadsImageMagickRgbAndRgbaImages) {
  if (!std::filesystem::exists(kConvert)) GTEST_SKIP() << kConvert << " is not installed";
  constexpr int kWidth = 32;
  constexpr int kHeight = 20;
  const Bytes rgb = FilterExercisingPattern(kWidth, kHeight);
  const std::string ppm = WriteBytes("pattern.ppm", ToPpm(kWidth, kHeight, rgb));
  // PNG24 forces 8-bit RGB and PNG32 8-bit RGBA, whatever the content.
  for (const char* format : {"PNG24", "PNG32"}) {
    const std::string png = PathOf("pattern.png");
    ASSERT_TRUE(RunConvert("'" + ppm + "' '" + format + ":" + png + "'")) << format;
    int width = 0;
    int height = 0;
    Bytes readBack;
    std::string error;
    ASSERT_TRUE(ReadPng(png, &width, &height, &readBack, &error)) << format << ": " << error;
    EXPECT_EQ(width, kWidth) << format;
    EXPECT_EQ(height, kHeight) << format;
    EXPECT_EQ(readBack, rgb) << format;
  }
}

}  // namespace
}  // namespace platform
