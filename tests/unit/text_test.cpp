#include "text/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scoped_environment.h"
#include "text/text_layout.h"

namespace shadekit {
namespace {

const std::u32string kMessage = U"プログラマブルシェーダー２．０が使用できない環境のようです";
// The same message as the demo passes it: code page 932 bytes.
const std::string kMessageBytes =
    "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7D\x83\x75\x83\x8B\x83\x56\x83\x46\x81\x5B"
    "\x83\x5F\x81\x5B\x82\x51\x81\x44\x82\x4F\x82\xAA\x8E\x67\x97\x70\x82\xC5\x82\xAB"
    "\x82\xC8\x82\xA2\x8A\xC2\x8B\xAB\x82\xCC\x82\xE6\x82\xA4\x82\xC5\x82\xB7";

// ---- DecodeShiftJis ---------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string expected;
};

const DecodeCase kDecodeCases[] = {
    {"empty", "", U""},
    {"ASCII, with 0x5C a backslash and 0x7E a tilde", "Hello, ~5\\", U"Hello, ~5\\"},
    {"half-width katakana", "\xB1\xDD\xDF", U"\uFF71\uFF9D\uFF9F"},
    {"fallback message", kMessageBytes, kMessage},
    {"mixed widths",
     "A\x82\xA0"
     "B",
     U"A\u3042B"},
    {"wave dash as Windows maps it", "\x81\x60", U"\uFF5E"},
    {"NEC special row", "\x87\x40", U"\u2460"},
    {"IBM extension", "\xFA\x40", U"\u2170"},
    {"user-defined area", "\xF0\x40", U"\uE000"},
    {"lead byte cut off at the end", "A\x82", U"A\uFFFD"},
    {"lead byte alone", "\x9F", U"\uFFFD"},
    {"bytes that never start a character",
     "\x80"
     "A\xA0"
     "B\xFD\xFE\xFF",
     U"\uFFFDA\uFFFDB\uFFFD\uFFFD\uFFFD"},
    {"trail byte below the trail range is kept",
     "\x81\x20"
     "A",
     U"\uFFFD A"},
    {"trail byte 0x7F", "\x81\x7F", U"\uFFFD\x7F"},
    {"trail byte that is itself bad",
     "\x82\xFF"
     "C",
     U"\uFFFD\uFFFD"
     "C"},
    {"unassigned double-byte code", "\xEB\x40", U"\uFFFD@"},
    {"embedded NUL", std::string("A\0B", 3), std::u32string(U"A\0B", 3)},
};

TEST(DecodeShiftJisTest, DecodesCodePage932) {
  for (const DecodeCase& decodeCase : kDecodeCases) {
    EXPECT_EQ(DecodeShiftJis(decodeCase.bytes), decodeCase.expected) << decodeCase.name;
  }
}

TEST(DecodeShiftJisTest, RecoversAfterABadSequenceInTheSameCall) {
  // The converter must be reset after an error, and the next call must not
  // inherit a half-read sequence from the previous one.
  EXPECT_EQ(DecodeShiftJis("\x82"), U"\uFFFD");
  EXPECT_EQ(DecodeShiftJis("\xA0"
                           "\x82\xA0"),
            U"\uFFFD\u3042");
  EXPECT_EQ(DecodeShiftJis("\x82\xA0"), U"\u3042");
}

// ---- DecodeUtf8 --------------------------------------------------------------

TEST(DecodeUtf8Test, DecodesEveryLengthAndReplacesEachBadByte) {
  const DecodeCase cases[] = {
      {"empty", "", U""},
      {"one to four bytes", "A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", U"A\u00E9\u3042\U0001F600"},
      {"a Japanese file name", "\xE7\xAE\xB1.mqo", U"\u7BB1.mqo"},
      {"stray continuation byte",
       "A\x80"
       "B",
       U"A\uFFFDB"},
      {"sequence cut short by ASCII",
       "\xE3\x81"
       "A",
       U"\uFFFD\uFFFDA"},
      {"sequence cut off at the end", "A\xF0\x9F", U"A\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"UTF-16 surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bytes that never start a character", "\xFE\xFF", U"\uFFFD\uFFFD"},
      {"Shift-JIS is not UTF-8", "\x82\xA0", U"\uFFFD\uFFFD"},
  };
  for (const DecodeCase& decodeCase : cases) {
    EXPECT_EQ(DecodeUtf8(decodeCase.bytes), decodeCase.expected) << decodeCase.name;
  }
}

TEST(DecodeShiftJisTest, EveryTwoByteStringDecodesToOneOrTwoCodePoints) {
  std::string bytes(2, '\0');
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      bytes[0] = static_cast<char>(first);
      bytes[1] = static_cast<char>(second);
      const std::size_t length = DecodeShiftJis(bytes).size();
      ASSERT_TRUE(length == 1 || length == 2) << std::hex << first << " " << second;
    }
  }
}

// ---- TextRasterizer ---------------------------------------------------------

int CountInk(const std::vector<std::uint8_t>& coverage) {
  return static_cast<int>(
      std::count_if(coverage.begin(), coverage.end(), [](std::uint8_t value) { return value; }));
}

bool ColumnsHaveInk(const TextImage& image, int firstColumn, int columnCount) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = firstColumn; x < firstColumn + columnCount; ++x) {
      if (image.fill[static_cast<std::size_t>(y) * image.width + x] != 0) return true;
    }
  }
  return false;
}

void ExpectWellFormed(const TextImage& image) {
  EXPECT_EQ(image.fill.size(), static_cast<std::size_t>(image.width) * image.height);
  EXPECT_TRUE(image.edge.empty() || image.edge.size() == image.fill.size());
}

bool FontconfigKnowsFamily(const char* family) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return found;
}

class TextRasterizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rasterizer_ = new TextRasterizer;
    std::string error;
    opened_ = rasterizer_->Open(&error);
    openError_ = error;
  }
  static void TearDownTestSuite() {
    delete rasterizer_;
    rasterizer_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(opened_) << openError_; }

  static TextRasterizer* rasterizer_;
  static bool opened_;
  static std::string openError_;
};

TextRasterizer* TextRasterizerTest::rasterizer_ = nullptr;
bool TextRasterizerTest::opened_ = false;
std::string TextRasterizerTest::openError_;

TEST_F(TextRasterizerTest, OpensAJapaneseFontPreferringIpaGothic) {
  const std::string& path = rasterizer_->FontPath();
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  if (FontconfigKnowsFamily("IPAGothic")) {
    std::string lower = std::filesystem::path(path).filename().string();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("ipag"), std::string::npos) << path;
    // Not the proportional IPAPGothic: its advances differ.
    EXPECT_EQ(lower.find("ipagp"), std::string::npos) << path;
  }
}

TEST_F(TextRasterizerTest, RendersTheFallbackMessageOnOneLineOfFullWidthCells) {
  const TextImage image = rasterizer_->Render(kMessage, false);
  ExpectWellFormed(image);
  EXPECT_EQ(image.width, 16 * static_cast<int>(kMessage.size()));
  EXPECT_EQ(image.height, kTextLineHeight);
  EXPECT_EQ(image.offsetX, 0);
  EXPECT_EQ(image.offsetY, 0);
  EXPECT_TRUE(image.edge.empty());
  EXPECT_FALSE(image.clipped) << "glyph ink fell outside the 16 rows";
  const double inkShare =
      static_cast<double>(CountInk(image.fill)) / static_cast<double>(image.fill.size());
  EXPECT_GT(inkShare, 0.1);
  EXPECT_LT(inkShare, 0.6);
  for (int cell = 0; cell < static_cast<int>(kMessage.size()); ++cell) {
    EXPECT_TRUE(ColumnsHaveInk(image, cell * 16, 16)) << "character " << cell << " drew nothing";
  }
}

TEST_F(TextRasterizerTest, DecodedBytesRenderLikeTheCodePoints) {
  const TextImage fromBytes = rasterizer_->Render(DecodeShiftJis(kMessageBytes), false);
  const TextImage fromCodePoints = rasterizer_->Render(kMessage, false);
  EXPECT_EQ(fromBytes.fill, fromCodePoints.fill);
}

TEST_F(TextRasterizerTest, HalfWidthCharactersAdvanceHalfACell) {
  const TextImage latin = rasterizer_->Render(U"Ag|_", false);
  EXPECT_EQ(latin.width, 4 * 8);
  EXPECT_FALSE(latin.clipped);
  const TextImage fullWidth = rasterizer_->Render(U"Ａｇ", false);
  EXPECT_EQ(fullWidth.width, 2 * 16);
}

TEST_F(TextRasterizerTest, EdgeSurroundsTheFillWithoutMovingTheGlyphs) {
  const TextImage plain = rasterizer_->Render(kMessage, false);
  const TextImage edged = rasterizer_->Render(kMessage, true);
  ExpectWellFormed(edged);
  ASSERT_EQ(edged.width, plain.width + 2);
  ASSERT_EQ(edged.height, plain.height + 2);
  // Drawn at (offsetX, offsetY) the glyph pixels land where they do without
  // an edge.
  EXPECT_EQ(edged.offsetX, -1);
  EXPECT_EQ(edged.offsetY, -1);
  ASSERT_EQ(edged.edge.size(), edged.fill.size());
  auto at = [](const TextImage& image, const std::vector<std::uint8_t>& coverage, int x,
               int y) -> int {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return coverage[static_cast<std::size_t>(y) * image.width + x];
  };
  for (int y = 0; y < edged.height; ++y) {
    for (int x = 0; x < edged.width; ++x) {
      ASSERT_EQ(at(edged, edged.fill, x, y), at(plain, plain.fill, x - 1, y - 1)) << x << "," << y;
      // The edge reaches exactly one pixel beyond the fill, in all eight
      // directions, and lies under every fill pixel.
      int strongestNeighbour = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          strongestNeighbour = std::max(strongestNeighbour, at(edged, edged.fill, x + dx, y + dy));
        }
      }
      ASSERT_EQ(at(edged, edged.edge, x, y) != 0, strongestNeighbour != 0) << x << "," << y;
      ASSERT_GE(at(edged, edged.edge, x, y), at(edged, edged.fill, x, y)) << x << "," << y;
    }
  }
  // The message's ink touches its top and bottom rows, so the edge needs
  // the border rows.
  EXPECT_TRUE(std::any_of(edged.edge.begin(), edged.edge.begin() + edged.width,
                          [](std::uint8_t v) { return v; }));
  EXPECT_TRUE(std::any_of(edged.edge.end() - edged.width, edged.edge.end(),
                          [](std::uint8_t v) { return v; }));
}

// Rows of the line (0 its top) that hold ink, from the first to the last.
std::pair<int, int> InkRows(const TextImage& image, int firstColumn, int endColumn) {
  int first = INT_MAX, last = INT_MIN;
  for (int y = 0; y < image.height; ++y) {
    for (int x = std::max(firstColumn, 0); x < std::min(endColumn, image.width); ++x) {
      if (image.fill[static_cast<std::size_t>(y) * image.width + x] == 0) continue;
      first = std::min(first, y + image.offsetY);
      last = std::max(last, y + image.offsetY);
    }
  }
  return {first, last};
}

// Glyphs that reach below the baseline or above the capitals keep their ink
// where the font's own outline puts it: hinting may move an edge by a row,
// never drop a stroke or cut one off at the line's edge.
TEST_F(TextRasterizerTest, GlyphsReachingPastTheBaselineOrTheCapitalsKeepTheirInk) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Face(library, rasterizer_->FontPath().c_str(), 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kFontPixelSize), 0);
  const int baseline =
      BaselineFromMetrics(face->size->metrics.ascender, -face->size->metrics.descender);
  // Underscore, descenders, brackets, bar, accented letters, overline and
  // full-width macron (IPAGothic hints the first and last two to nothing).
  for (const char32_t codePoint : {U'_', U'g', U'j', U'y', U'(', U')', U'|', U'\u00C9', U'\u00C5',
                                   U'\u00E9', U'\u00FF', U'\u203E', U'\uFFE3'}) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(codePoint));
    const FT_UInt index = FT_Get_Char_Index(face, codePoint);
    ASSERT_NE(index, 0u);
    ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // The outline's rows, rounded outwards from 26.6 pixels up from the baseline.
    const int top = baseline - static_cast<int>((box.yMax + 63) >> 6);
    const int bottom = baseline - static_cast<int>(box.yMin >> 6) - 1;
    const TextImage image = rasterizer_->Render(std::u32string(1, codePoint), false);
    EXPECT_FALSE(image.clipped);
    const auto [first, last] = InkRows(image, 0, image.width);
    ASSERT_NE(first, INT_MAX) << "no ink";
    EXPECT_NEAR(first, top, 1);
    EXPECT_NEAR(last, bottom, 1);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  // In a line the underscores sit below the baseline between their
  // neighbours, each as wide as its cell.
  const TextImage line = rasterizer_->Render(U"vs_2_0", false);
  for (const int cell : {2, 4}) {
    const int from = cell * kFontPixelSize / 2, to = from + kFontPixelSize / 2;
    const auto [first, last] = InkRows(line, from, to);
    EXPECT_GT(first, baseline - 1) << "cell " << cell;
    EXPECT_NE(last, INT_MIN) << "cell " << cell << " has no ink";
    int inkColumns = 0;
    for (int x = from; x < to; ++x) {
      bool ink = false;
      for (int y = 0; y < line.height; ++y) ink = ink || line.fill[y * line.width + x] != 0;
      inkColumns += ink;
    }
    EXPECT_GE(inkColumns, kFontPixelSize / 2 - 2) << "cell " << cell;
  }
}

TEST_F(TextRasterizerTest, MissingGlyphsStillDrawSomething) {
  // Replacement character, a private-use code point, an emoji and a value
  // beyond Unicode: none is in a Japanese text face.
  for (char32_t codePoint :
       {kReplacementCharacter, U'\U0010FFFD', U'\U0001F600', char32_t{0x7FFFFFFF}}) {
    const TextImage image = rasterizer_->Render(std::u32string(1, codePoint), false);
    ExpectWellFormed(image);
    EXPECT_GT(image.width, 0) << std::hex << static_cast<std::uint32_t>(codePoint);
    EXPECT_GT(CountInk(image.fill), 0) << std::hex << static_cast<std::uint32_t>(codePoint);
  }
}

TEST_F(TextRasterizerTest, BlankGlyphsAdvanceWithoutInk) {
  const TextImage image = rasterizer_->Render(U"\u3000 ", false);
  EXPECT_EQ(image.width, 16 + 8);
  EXPECT_EQ(CountInk(image.fill), 0);
}

TEST_F(TextRasterizerTest, ControlCharactersAreSkipped) {
  const TextImage withControls =
      rasterizer_->Render(std::u32string(U"\0A\t\nB\x1F\x7F\x85", 8), false);
  const TextImage without = rasterizer_->Render(U"AB", false);
  EXPECT_EQ(withControls.width, without.width);
  EXPECT_EQ(withControls.fill, without.fill);
  EXPECT_EQ(rasterizer_->Render(U"\r\n", true).width, 2);
}

TEST_F(TextRasterizerTest, EmptyTextGivesAnEmptyLine) {
  const TextImage image = rasterizer_->Render(U"", false);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, kTextLineHeight);
  EXPECT_TRUE(image.fill.empty());
}

TEST_F(TextRasterizerTest, CachedGlyphsRenderTheSameAsFreshOnes) {
  const TextImage first = rasterizer_->Render(kMessage, true);
  // Blocks of distinct kanji that together overflow the glyph cache several
  // times over; each must come out as a rasterizer with an empty cache draws
  // it.
  for (int block = 0; block < 12; ++block) {
    std::u32string kanji;
    for (int offset = 0; offset < 500; ++offset) {
      kanji.push_back(static_cast<char32_t>(0x4E00 + block * 500 + offset));
    }
    const TextImage cached = rasterizer_->Render(kanji, false);
    TextRasterizer fresh;
    std::string error;
    ASSERT_TRUE(fresh.Open(&error)) << error;
    EXPECT_EQ(cached.fill, fresh.Render(kanji, false).fill) << "block " << block;
  }
  const TextImage again = rasterizer_->Render(kMessage, true);
  EXPECT_EQ(again.fill, first.fill);
  EXPECT_EQ(again.edge, first.edge);
}

TEST_F(TextRasterizerTest, OverlongTextIsCutAtTheWidthLimit) {
  const TextImage image = rasterizer_->Render(std::u32string(100000, U'\u3042'), true);
  ExpectWellFormed(image);
  EXPECT_LE(image.width, kMaxTextWidth + 2);
  EXPECT_GT(image.width, kMaxTextWidth - 16);
  EXPECT_TRUE(image.clipped);
}

TEST(TextRasterizerWithoutFontTest, RendersNothingBeforeOpen) {
  TextRasterizer rasterizer;
  const TextImage image = rasterizer.Render(kMessage, true);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_TRUE(rasterizer.FontPath().empty());
}

// Points fontconfig at a configuration of one font folder for one scope.
class ScopedFontFolder {
 public:
  explicit ScopedFontFolder(const std::filesystem::path& fontFolder) {
    const std::filesystem::path scratch = std::filesystem::path(::testing::TempDir()) /
                                          ("text_test_fonts_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    configPath_ = scratch / "fonts.conf";
    std::ofstream(configPath_) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>"
                               << fontFolder.string() << "</dir>\n  <cachedir>"
                               << (scratch / "cache").string() << "</cachedir>\n</fontconfig>\n";
    environment_.Set("FONTCONFIG_FILE", configPath_.c_str());
  }
  ~ScopedFontFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(configPath_.parent_path(), ignored);
  }

 private:
  std::filesystem::path configPath_;
  test_support::ScopedEnvironment environment_;
};

TEST(TextRasterizerFontChoiceTest, RefusesFontsWithoutJapanese) {
  const std::filesystem::path latinOnly = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::is_directory(latinOnly))
    GTEST_SKIP() << "no Latin-only font folder at " << latinOnly;
  const ScopedFontFolder fonts(latinOnly);
  TextRasterizer rasterizer;
  std::string error;
  EXPECT_FALSE(rasterizer.Open(&error));
  EXPECT_EQ(error, "no font covering Japanese found through fontconfig");
  EXPECT_TRUE(rasterizer.FontPath().empty());
  EXPECT_EQ(rasterizer.Render(kMessage, false).width, 0);
}

TEST(TextRasterizerFontChoiceTest, FallsBackToAnyFontCoveringJapanese) {
  const std::filesystem::path droid = "/usr/share/fonts/truetype/droid";
  if (!std::filesystem::is_directory(droid)) GTEST_SKIP() << "no Droid Sans Fallback at " << droid;
  const ScopedFontFolder fonts(droid);
  TextRasterizer rasterizer;
  std::string error;
  ASSERT_TRUE(rasterizer.Open(&error)) << error;
  EXPECT_EQ(rasterizer.FontPath().rfind(droid.string(), 0), 0u) << rasterizer.FontPath();
  const TextImage image = rasterizer.Render(kMessage, false);
  EXPECT_EQ(image.height, kTextLineHeight);
  EXPECT_GT(CountInk(image.fill), 0);
}

}  // namespace
}  // namespace shadekit
