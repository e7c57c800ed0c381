#include "image/png_file.h"

// The tests' own stb_image_write, as a program using the library may have:
// the library's copy is private to it.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shadekit {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

  std::vector<std::string> FilesInScratch() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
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

// PNG bytes encoded by stb_image_write itself, for images WritePng would not
// make: other channel counts, sizes it refuses.
std::string EncodedByStb(int width, int height, int channels, const Bytes& pixels) {
  std::string bytes;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  EXPECT_TRUE(stbi_write_png_to_func(append, &bytes, width, height, channels, pixels.data(),
                                     width * channels));
  return bytes;
}

// ---- Writing and reading back -----------------------------------------------

// The writer (stb_image_write) and the reader (stb_image) share no code, so a
// round trip checks each against the other.
TEST_F(PngTest, WrittenImagesReadBackExactly) {
  const struct {
    int width;
    int height;
  } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {300, 4}, {2, 90}, {640, 480}};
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

TEST_F(PngTest, WritingReplacesAnOlderFileWholeAndLeavesNoTemporaryFile) {
  const std::string path = PathOf("front.png");
  std::string error;
  ASSERT_TRUE(WritePng(path, 64, 64, Gradient(64, 64), &error)) << error;
  ASSERT_TRUE(WritePng(path, 2, 1, Gradient(2, 1), &error)) << error;
  int width = 0;
  int height = 0;
  Bytes rgb;
  ASSERT_TRUE(ReadPng(path, &width, &height, &rgb, &error)) << error;
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(rgb, Gradient(2, 1));
  EXPECT_EQ(FilesInScratch(), std::vector<std::string>{"front.png"});
}

TEST_F(PngTest, WritingRefusesBadArgumentsAndLeavesNothingBehind) {
  const Bytes sixPixels(18, 0x80);
  std::filesystem::create_directory(PathOf("taken.png"));
  const struct {
    const char* name;
    std::string path;
    int width;
    int height;
    std::size_t byteCount;
    std::string cause;
  } cases[] = {
      {"zero width", PathOf("a.png"), 0, 6, 0, "cannot write an image of 0 x 6"},
      {"negative height", PathOf("a.png"), 6, -1, 18, "cannot write an image of 6 x -1"},
      {"too wide", PathOf("a.png"), 16385, 1, 18, "cannot write an image of 16385 x 1"},
      {"too few bytes", PathOf("a.png"), 3, 2, 17, "17 bytes for 3 x 2"},
      {"too many bytes", PathOf("a.png"), 2, 2, 18, "18 bytes for 2 x 2"},
      {"folder missing", PathOf("missing/a.png"), 3, 2, 18,
       PathOf("missing/a.png") + ": cannot write: No such file or directory"},
      {"a folder has the name", PathOf("taken.png"), 3, 2, 18,
       PathOf("taken.png") + ": cannot write: "},
  };
  for (const auto& writeCase : cases) {
    std::string error;
    EXPECT_FALSE(WritePng(writeCase.path, writeCase.width, writeCase.height,
                          std::span(sixPixels).first(writeCase.byteCount), &error))
        << writeCase.name;
    EXPECT_NE(error.find(writeCase.cause), std::string::npos) << writeCase.name << ": " << error;
    EXPECT_EQ(FilesInScratch(), std::vector<std::string>{"taken.png"}) << writeCase.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(PathOf("taken.png")));
}

// ---- Reading ----------------------------------------------------------------

TEST_F(PngTest, ReadingTakesEveryChannelCountAsRgb) {
  const Bytes twoPixels = {10, 20, 30, 40, 50, 60, 70, 80};
  const struct {
    int channels;
    Bytes expected;
  } cases[] = {
      {1, {10, 10, 10, 20, 20, 20}},  // grey
      {2, {10, 10, 10, 30, 30, 30}},  // grey and alpha
      {3, {10, 20, 30, 40, 50, 60}},  // RGB
      {4, {10, 20, 30, 50, 60, 70}},  // RGBA: alpha dropped
  };
  for (const auto& channelCase : cases) {
    const std::string path =
        WriteBytes("channels.png", EncodedByStb(2, 1, channelCase.channels, twoPixels));
    int width = 0;
    int height = 0;
    Bytes rgb;
    std::string error;
    ASSERT_TRUE(ReadPng(path, &width, &height, &rgb, &error))
        << channelCase.channels << ": " << error;
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(rgb, channelCase.expected) << channelCase.channels << " channels";
  }
}

TEST_F(PngTest, ReadingRefusesWhatIsNotAPngItCanTakeWithACause) {
  std::string error;
  ASSERT_TRUE(WritePng(PathOf("written.png"), 8, 8, Gradient(8, 8), &error)) << error;
  const std::string written = ReadBytes(PathOf("written.png"));
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"empty file", "", "not a PNG"},
      {"another format", "GIF89a\x01\x00\x01\x00", "not a PNG"},
      {"signature alone", written.substr(0, 8), "bad.png: "},
      {"cut in the image data", written.substr(0, written.size() / 2), "bad.png: "},
      {"wider than 16384", EncodedByStb(16385, 1, 1, Bytes(16385, 7)),
       "16385 x 1 is larger than 16384"},
  };
  for (const auto& badCase : cases) {
    const std::string path = WriteBytes("bad.png", badCase.bytes);
    int width = -7;
    int height = -7;
    Bytes rgb = {42};
    EXPECT_FALSE(ReadPng(path, &width, &height, &rgb, &error)) << badCase.name;
    EXPECT_NE(error.find(badCase.cause), std::string::npos) << badCase.name << ": " << error;
    EXPECT_EQ(width, -7) << badCase.name;
    EXPECT_EQ(rgb, Bytes{42}) << badCase.name;
  }
}

TEST_F(PngTest, ReadingAMissingFileNamesTheSystemCause) {
  int width = 0;
  int height = 0;
  Bytes rgb;
  std::string error;
  EXPECT_FALSE(ReadPng(PathOf("nothing.png"), &width, &height, &rgb, &error));
  EXPECT_NE(error.find(PathOf("nothing.png") + ": cannot open: No such file or directory"),
            std::string::npos)
      << error;
}

// A written file read short fails wherever it was cut before its end marker;
// it never crashes or comes back as a different image. (The reader stops at
// the end marker's type and ignores the 4-byte CRC after it.)
TEST_F(PngTest, ATruncatedWrittenFileIsRefusedOrReadWhole) {
  const std::string original = PathOf("original.png");
  const Bytes pixels = Gradient(3, 2);
  std::string error;
  ASSERT_TRUE(WritePng(original, 3, 2, pixels, &error)) << error;
  const std::string bytes = ReadBytes(original);
  const std::size_t endMarker = bytes.rfind("IEND");
  ASSERT_NE(endMarker, std::string::npos);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    int width = 0;
    int height = 0;
    Bytes rgb;
    const bool read =
        ReadPng(WriteBytes("cut.png", bytes.substr(0, length)), &width, &height, &rgb, &error);
    if (length < endMarker + 4) {
      EXPECT_FALSE(read) << "cut to " << length << " of " << bytes.size() << " bytes";
    } else {
      EXPECT_TRUE(read && rgb == pixels)
          << "cut to " << length << " of " << bytes.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace shadekit
