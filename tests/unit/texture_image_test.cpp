// Decoding, alpha planes and mipmap levels of texture images, on the files
// of tests/fixtures/images (made by its make-images.sh).
#include "image/texture_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shadekit {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kImages = std::filesystem::path(FIXTURES_DIR) / "images";

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The picture make-images.sh draws, at (x, y).
std::array<int, 4> PicturePixel(int x, int y, bool grey) {
  if (grey) {
    const int level = 6 * x + 9 * y + 3;
    return {level, level, level, 255};
  }
  return {12 * x + 7, 20 * y + 5, (7 * x * y) % 256, 255 - 12 * ((x + y) % 20)};
}

struct FormatCase {
  const char* file;
  int channels;
  bool grey;
  bool alpha;     // the file keeps the picture's alpha
  int tolerance;  // 0 for lossless formats
};

class ImageFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormats, DecodeToThePicture) {
  const FormatCase& format = GetParam();
  DecodedImage decoded;
  std::string cause;
  ASSERT_TRUE(DecodeImage(ReadBytes(kImages / format.file), &decoded, &cause)) << cause;
  EXPECT_EQ(decoded.channels, format.channels);
  ASSERT_EQ(decoded.image.width, 20);
  ASSERT_EQ(decoded.image.height, 12);
  ASSERT_EQ(decoded.image.pixels.size(), 20u * 12u * 4u);
  int worst = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      const std::array<int, 4> expected = PicturePixel(x, y, format.grey);
      for (int c = 0; c < 4; ++c) {
        const int wanted = c == 3 && !format.alpha ? 255 : expected[static_cast<std::size_t>(c)];
        const int got = decoded.image.pixels[static_cast<std::size_t>((y * 20 + x) * 4 + c)];
        worst = std::max(worst, std::abs(got - wanted));
      }
    }
  }
  EXPECT_LE(worst, format.tolerance);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ImageFormats,
                         testing::Values(FormatCase{"grey.png", 1, true, false, 0},
                                         FormatCase{"rgb.png", 3, false, false, 0},
                                         FormatCase{"rgba.png", 4, false, true, 0},
                                         FormatCase{"paletted.png", 3, false, false, 0},
                                         FormatCase{"rgb16.png", 3, false, false, 0},
                                         FormatCase{"baseline.jpg", 3, false, false, 20},
                                         FormatCase{"progressive.jpg", 3, false, false, 20},
                                         FormatCase{"paletted8.bmp", 3, false, false, 0},
                                         FormatCase{"rgb24.bmp", 3, false, false, 0},
                                         FormatCase{"rgba32.bmp", 4, false, true, 0},
                                         FormatCase{"rgba.tga", 4, false, true, 0},
                                         // Rows stored from the bottom, and a
                                         // BMP's from the top: drawn upright.
                                         FormatCase{"rgb-bottom-up.tga", 3, false, false, 0},
                                         FormatCase{"rgba-bottom-up-rle.tga", 4, false, true, 0},
                                         FormatCase{"rgb24-top-down.bmp", 3, false, false, 0},
                                         FormatCase{"rgba32-top-down.bmp", 4, false, true, 0}),
                         [](const testing::TestParamInfo<FormatCase>& test) {
                           std::string name = test.param.file;
                           for (char& character : name) {
                             if (!std::isalnum(static_cast<unsigned char>(character)))
                               character = '_';
                           }
                           return name;
                         });

// rgb.png with its header's size replaced (stb_image checks no CRC).
Bytes WithHeaderSize(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = ReadBytes(kImages / "rgb.png");
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[static_cast<std::size_t>(20 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return bytes;
}

TEST(ImageDecoding, RefusesHostileFilesWithACause) {
  const Bytes png = ReadBytes(kImages / "rgb.png");
  const Bytes jpeg = ReadBytes(kImages / "baseline.jpg");
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"truncated PNG",
       Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2))},
      {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + 200)},
      {"0 x 0 header", WithHeaderSize(0, 0)},
      {"65535 x 65535 header", WithHeaderSize(65535, 65535)},
  };
  for (const auto& hostile : cases) {
    DecodedImage decoded;
    std::string cause;
    EXPECT_FALSE(DecodeImage(hostile.bytes, &decoded, &cause)) << hostile.name;
    if (hostile.name == std::string("65535 x 65535 header")) {
      EXPECT_EQ(cause.rfind("65535 x 65535 image", 0), 0u) << cause;
    }
    EXPECT_FALSE(cause.empty()) << hostile.name;
    EXPECT_EQ(cause.find('\n'), std::string::npos) << hostile.name;
  }
}

// stb_image would write past its tables for these (found by the image fuzzer).
TEST(ImageDecoding, RefusesJpegHuffmanTablesOfMoreThan256Codes) {
  const std::filesystem::path saved =
      std::filesystem::path(FIXTURES_DIR) / "fuzz-regressions" / "image";
  for (const char* file :
       {"jpeg-huffman-table-over-256-codes.jpg", "jpeg-huffman-table-after-stray-bytes.jpg"}) {
    DecodedImage decoded;
    std::string cause;
    EXPECT_FALSE(DecodeImage(ReadBytes(saved / file), &decoded, &cause)) << file;
    EXPECT_EQ(cause, "corrupt JPEG: a Huffman table of more than 256 codes") << file;
  }
  // Real files, baseline and progressive, have tables between scans too.
  for (const char* file : {"baseline.jpg", "progressive.jpg"}) {
    DecodedImage decoded;
    std::string cause;
    EXPECT_TRUE(DecodeImage(ReadBytes(kImages / file), &decoded, &cause)) << file << ": " << cause;
  }
}

// Formats stb_image knows but the library does not read are refused by
// content, whatever the name, before any decoder sees them.
TEST(ImageDecoding, RefusesFormatsOtherThanTheFourItReads) {
  const std::filesystem::path saved =
      std::filesystem::path(FIXTURES_DIR) / "fuzz-regressions" / "image";
  const struct {
    const char* name;
    Bytes bytes;
    const char* format;
  } cases[] = {
      {"HDR under a PNG name", ReadBytes(saved / "hdr-scanline-run-of-zero.png"), "Radiance HDR"},
      {"16-bit PPM under a TGA name", ReadBytes(saved / "ppm-16-bit-under-a-tga-name.tga"), "PNM"},
      {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "GIF"},
      {"PSD", Bytes{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0}, "Photoshop"},
  };
  for (const auto& refused : cases) {
    DecodedImage decoded;
    std::string cause;
    EXPECT_FALSE(DecodeImage(refused.bytes, &decoded, &cause)) << refused.name;
    EXPECT_EQ(cause,
              std::string(refused.format) + " data: only PNG, JPEG, BMP and TGA images are read")
        << refused.name;
  }
}

// Files of the four formats that made stb_image copy through a null
// pointer or shift past a word's width decode as far as their data goes.
TEST(ImageDecoding, ReadsFilesThatOnceMadeTheDecoderMisbehave) {
  const std::filesystem::path saved =
      std::filesystem::path(FIXTURES_DIR) / "fuzz-regressions" / "image";
  DecodedImage png;
  std::string cause;
  ASSERT_TRUE(DecodeImage(ReadBytes(saved / "png-empty-first-idat.png"), &png, &cause)) << cause;
  ASSERT_EQ(png.image.width, 1);
  ASSERT_EQ(png.image.height, 2);
  EXPECT_EQ(png.image.pixels, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
  DecodedImage jpeg;
  ASSERT_TRUE(
      DecodeImage(ReadBytes(saved / "jpeg-progressive-ac-scan-without-data.jpg"), &jpeg, &cause))
      << cause;
  EXPECT_EQ(jpeg.image.width, 8);
  EXPECT_EQ(jpeg.image.height, 8);
}

TEST(ImageDecoding, NamesFormatsByContentAndByName) {
  EXPECT_EQ(ImageFormatOfContent(ReadBytes(kImages / "png-named.jpg")), "PNG");
  EXPECT_EQ(ImageFormatOfContent(ReadBytes(kImages / "progressive.jpg")), "JPEG");
  EXPECT_EQ(ImageFormatOfContent(ReadBytes(kImages / "rgb24.bmp")), "BMP");
  EXPECT_EQ(ImageFormatOfContent(ReadBytes(kImages / "rgba.tga")), "");
  EXPECT_EQ(ImageFormatOfName("a/B.JPEG"), "JPEG");
  EXPECT_EQ(ImageFormatOfName("x.Tga"), "TGA");
  EXPECT_EQ(ImageFormatOfName("noextension"), "");
}

TexelImage Filled(int width, int height, std::array<std::uint8_t, 4> pixel) {
  TexelImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(AlphaPlane, TakesThePlanesAlphaOrItsGreyStretchedOverTheImage) {
  const TexelImage color = Filled(4, 2, {10, 20, 30, 255});
  // A 2 x 1 plane: each of its texels covers two columns and both rows.
  DecodedImage withAlpha{{2, 1, {9, 9, 9, 40, 9, 9, 9, 200}}, 4};
  DecodedImage grey{{2, 1, {100, 100, 100, 255, 0, 255, 0, 255}}, 3};
  const TexelImage fromAlpha = ApplyAlphaPlane(color, withAlpha);
  const TexelImage fromGrey = ApplyAlphaPlane(color, grey);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * 4 + x) * 4);
      EXPECT_EQ(fromAlpha.pixels[at], 10);  // colour kept
      EXPECT_EQ(fromAlpha.pixels[at + 3], x < 2 ? 40 : 200);
      EXPECT_EQ(fromGrey.pixels[at + 3], x < 2 ? 100 : 150);  // pure green: 587/1000 of 255
    }
  }
  EXPECT_TRUE(HasTranslucentPixels(fromAlpha));
  EXPECT_FALSE(HasTranslucentPixels(color));
}

TEST(TextureLevels, HalveDownToOneTexelAveragingTwoByTwo) {
  // 5 x 3: the odd last column and row are left out of level 1.
  TexelImage image{5, 3, {}};
  for (int i = 0; i < 15; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(i * 10), 0, 0, 255});
  }
  bool scaled = true;
  const TextureLevels texture = BuildTextureLevels(image, 4096, &scaled);
  EXPECT_FALSE(scaled);
  EXPECT_FALSE(texture.translucent);
  ASSERT_EQ(texture.levels.size(), 3u);
  EXPECT_EQ(texture.levels[1].width, 2);
  EXPECT_EQ(texture.levels[1].height, 1);
  EXPECT_EQ(texture.levels[2].width, 1);
  EXPECT_EQ(texture.levels[2].height, 1);
  // Texels 0, 1, 5, 6 -> (0 + 10 + 50 + 60) / 4; 2, 3, 7, 8 -> 50.
  EXPECT_EQ(texture.levels[1].pixels[0], 30);
  EXPECT_EQ(texture.levels[1].pixels[4], 50);
  EXPECT_EQ(texture.levels[2].pixels[0], 40);  // (30 + 50) / 2
  EXPECT_EQ(texture.levels[2].pixels[3], 255);
}

TEST(TextureLevels, ScaleDownAboveTheDevicesLargestSizeKeepingTheAspect) {
  bool scaled = false;
  const TextureLevels texture = BuildTextureLevels(Filled(64, 16, {0, 0, 0, 128}), 32, &scaled);
  EXPECT_TRUE(scaled);
  EXPECT_TRUE(texture.translucent);
  EXPECT_EQ(texture.levels[0].width, 32);
  EXPECT_EQ(texture.levels[0].height, 8);
  EXPECT_EQ(texture.levels.size(), 6u);  // 32 x 8 down to 1 x 1
  EXPECT_EQ(texture.levels[0].pixels[3], 128);
}

}  // namespace
}  // namespace shadekit
