#include "text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

// ---- Shift-JIS --------------------------------------------------------------

class ShiftJisConverter {
 public:
  ShiftJisConverter() {
    // No byte order mark: the byte order is the machine's own.
    const char* target = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
    // CP932 has the Microsoft extensions (NEC and IBM rows) and maps 0x5C to
    // a backslash; the plain Shift-JIS tables are only a fallback.
    for (const char* source : {"CP932", "SHIFT_JIS", "SJIS"}) {
      descriptor_ = iconv_open(target, source);
      if (IsOpen()) break;
    }
  }
  ~ShiftJisConverter() {
    if (IsOpen()) iconv_close(descriptor_);
  }
  ShiftJisConverter(const ShiftJisConverter&) = delete;
  ShiftJisConverter& operator=(const ShiftJisConverter&) = delete;

  bool IsOpen() const { return descriptor_ != Invalid(); }
  iconv_t Descriptor() const { return descriptor_; }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
  iconv_t descriptor_ = Invalid();
};

// Without any converter only ASCII can be trusted.
std::u32string DecodeAsciiOnly(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text.push_back(value < 0x80 ? char32_t{value} : kReplacementCharacter);
  }
  return text;
}

}  // namespace

std::u32string DecodeShiftJis(std::string_view bytes) {
  thread_local ShiftJisConverter converter;
  if (!converter.IsOpen()) return DecodeAsciiOnly(bytes);
  const iconv_t descriptor = converter.Descriptor();
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);

  // Each byte yields at most one code point; the buffer grows if a fallback
  // table ever disagrees.
  std::u32string text(bytes.size() + 1, U'\0');
  std::size_t written = 0;
  char* input = const_cast<char*>(bytes.data());
  std::size_t inputLeft = bytes.size();
  while (inputLeft > 0) {
    char* output = reinterpret_cast<char*>(text.data() + written);
    std::size_t outputLeft = (text.size() - written) * sizeof(char32_t);
    const std::size_t result = iconv(descriptor, &input, &inputLeft, &output, &outputLeft);
    const int cause = errno;
    written = text.size() - outputLeft / sizeof(char32_t);
    if (result != static_cast<std::size_t>(-1)) break;
    if (cause == E2BIG || written == text.size()) {
      text.resize(text.size() * 2);
      continue;
    }
    // EILSEQ (a bad sequence) or EINVAL (a sequence cut off at the end): the
    // byte at the input position starts it.
    if (cause != EILSEQ && cause != EINVAL) return DecodeAsciiOnly(bytes);
    text[written++] = kReplacementCharacter;
    ++input;
    --inputLeft;
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  text.resize(written);
  return text;
}

// ---- Font -------------------------------------------------------------------

namespace {

constexpr int kPixelSize = kTextLineHeight;
// The drawn height of a hollow box for a missing glyph; its width is half that.
constexpr int kBoxHeight = kPixelSize * 3 / 4;
// No glyph of a text face at 16 pixels comes near this; larger bitmaps from
// a broken font are cut to it.
constexpr int kMaxGlyphExtent = kPixelSize * 4;
constexpr std::size_t kGlyphCacheLimit = 4096;

// Code points every font worth choosing has: katakana, a full-width digit
// and a kanji, all from the fallback message.
constexpr char32_t kJapaneseProbes[] = {U'\u30D7', U'\uFF12', U'\u74B0'};

struct FontFile {
  std::string path;
  int index = 0;
};

bool CoversJapanese(FcPattern* font) {
  FcCharSet* characters = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) return false;
  return std::all_of(std::begin(kJapaneseProbes), std::end(kJapaneseProbes),
                     [characters](char32_t probe) { return FcCharSetHasChar(characters, probe); });
}

void AddCandidates(FcFontSet* fonts, std::vector<FontFile>* candidates) {
  if (!fonts) return;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !CoversJapanese(font)) continue;
    FontFile candidate{reinterpret_cast<const char*>(file), 0};
    FcPatternGetInteger(font, FC_INDEX, 0, &candidate.index);
    candidates->push_back(std::move(candidate));
  }
}

// Fonts covering Japanese, best first: IPAGothic by name, then what
// fontconfig ranks best for sans-serif in Japanese.
std::vector<FontFile> FindJapaneseFonts() {
  std::vector<FontFile> candidates;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return candidates;

  FcPattern* byName = FcPatternCreate();
  FcPatternAddString(byName, FC_FAMILY, reinterpret_cast<const FcChar8*>("IPAGothic"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_CHARSET, nullptr);
  FcFontSet* named = FcFontList(config, byName, objects);
  AddCandidates(named, &candidates);
  if (named) FcFontSetDestroy(named);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(byName);

  FcPattern* byLanguage = FcPatternCreate();
  FcPatternAddString(byLanguage, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddString(byLanguage, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(config, byLanguage, FcMatchPattern);
  FcDefaultSubstitute(byLanguage);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(config, byLanguage, FcFalse, nullptr, &result);
  AddCandidates(sorted, &candidates);
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(byLanguage);

  FcConfigDestroy(config);
  return candidates;
}

std::string ResolvedPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

// A glyph's coverage and where it sits relative to the pen on the baseline.
struct Glyph {
  int left = 0;  // from the pen to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<std::uint8_t> coverage;
  bool cut = false;  // the font's bitmap was larger than kMaxGlyphExtent

  bool HasInk() const {
    return std::any_of(coverage.begin(), coverage.end(), [](std::uint8_t value) { return value != 0; });
  }
};

bool IsControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

int RoundedPixels(FT_Pos sixtyFourths) { return static_cast<int>((sixtyFourths + 32) >> 6); }

// Renders the glyph in the face's slot to 8-bit coverage.
bool RenderSlot(FT_Face face, FT_UInt glyphIndex, Glyph* glyph) {
  // Outlines give grey anti-aliasing even where the font has embedded
  // bitmaps; bitmap-only fonts fall back to the bitmaps.
  if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0 &&
      FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) != 0) {
    return false;
  }
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
  if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;

  glyph->left = slot->bitmap_left;
  glyph->top = slot->bitmap_top;
  glyph->advance = std::clamp(RoundedPixels(slot->advance.x), 0, kMaxGlyphExtent);
  glyph->width = std::min(static_cast<int>(bitmap.width), kMaxGlyphExtent);
  glyph->rows = std::min(static_cast<int>(bitmap.rows), kMaxGlyphExtent);
  glyph->cut = glyph->width < static_cast<int>(bitmap.width) || glyph->rows < static_cast<int>(bitmap.rows);
  glyph->coverage.assign(static_cast<std::size_t>(glyph->width) * glyph->rows, 0);
  const int maxGrey = std::max(bitmap.num_grays - 1, 1);
  const int pitch = bitmap.pitch;
  for (int row = 0; row < glyph->rows; ++row) {
    // A negative pitch stores the rows bottom-up.
    const unsigned char* source =
        bitmap.buffer + (pitch >= 0 ? row * pitch : (static_cast<int>(bitmap.rows) - 1 - row) * -pitch);
    for (int column = 0; column < glyph->width; ++column) {
      const int value = mono ? ((source[column / 8] >> (7 - column % 8)) & 1) * 255
                             : source[column] * 255 / maxGrey;
      glyph->coverage[static_cast<std::size_t>(row) * glyph->width + column] = static_cast<std::uint8_t>(value);
    }
  }
  return true;
}

// A one-pixel rectangle, half an em wide, standing on the baseline.
Glyph HollowBox() {
  Glyph box;
  box.advance = kPixelSize / 2;
  box.left = 1;
  box.width = box.advance - 2;
  box.rows = kBoxHeight;
  box.top = kBoxHeight;
  box.coverage.assign(static_cast<std::size_t>(box.width) * box.rows, 0);
  for (int row = 0; row < box.rows; ++row) {
    for (int column = 0; column < box.width; ++column) {
      const bool border = row == 0 || row == box.rows - 1 || column == 0 || column == box.width - 1;
      if (border) box.coverage[static_cast<std::size_t>(row) * box.width + column] = 255;
    }
  }
  return box;
}

// The outline of an edged string: the fill grown by one pixel in all eight
// directions. The fill is drawn over it.
std::vector<std::uint8_t> GrownByOnePixel(const std::vector<std::uint8_t>& fill, int width, int height) {
  std::vector<std::uint8_t> grown(fill.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t strongest = 0;
      for (int nearY = std::max(y - 1, 0); nearY <= std::min(y + 1, height - 1); ++nearY) {
        for (int nearX = std::max(x - 1, 0); nearX <= std::min(x + 1, width - 1); ++nearX) {
          strongest = std::max(strongest, fill[static_cast<std::size_t>(nearY) * width + nearX]);
        }
      }
      grown[static_cast<std::size_t>(y) * width + x] = strongest;
    }
  }
  return grown;
}

}  // namespace

struct TextRasterizer::State {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string fontPath;
  int baseline = 0;  // rows from the image top to the baseline, without edge
  std::unordered_map<char32_t, Glyph> glyphs;

  ~State() { CloseFont(); }

  void CloseFont() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    face = nullptr;
    library = nullptr;
    fontPath.clear();
    glyphs.clear();
  }

  bool OpenFace(const FontFile& file) {
    FT_Face opened = nullptr;
    if (FT_New_Face(library, file.path.c_str(), file.index, &opened) != 0) return false;
    const bool usable =
        FT_Set_Pixel_Sizes(opened, 0, kPixelSize) == 0 &&
        std::all_of(std::begin(kJapaneseProbes), std::end(kJapaneseProbes),
                    [opened](char32_t probe) { return FT_Get_Char_Index(opened, probe) != 0; });
    if (!usable) {
      FT_Done_Face(opened);
      return false;
    }
    face = opened;
    fontPath = ResolvedPath(file.path);
    // Share the line between ascent and descent as the font does, so that
    // ink stays within the 16 rows.
    const FT_Size_Metrics& metrics = face->size->metrics;
    const long ascent = metrics.ascender;
    const long descent = -metrics.descender;
    baseline = ascent > 0 && descent >= 0
                   ? static_cast<int>((2 * kPixelSize * ascent + ascent + descent) / (2 * (ascent + descent)))
                   : kPixelSize * 7 / 8;
    return true;
  }

  const Glyph& GlyphFor(char32_t codePoint) {
    if (const auto found = glyphs.find(codePoint); found != glyphs.end()) return found->second;
    if (glyphs.size() >= kGlyphCacheLimit) glyphs.clear();
    Glyph glyph;
    const FT_UInt index = FT_Get_Char_Index(face, codePoint);
    const bool rendered = index != 0 && RenderSlot(face, index, &glyph);
    // A missing glyph shows the font's own missing-glyph shape, or a box
    // when that is blank, never nothing.
    if (!rendered && !(RenderSlot(face, 0, &glyph) && glyph.HasInk())) glyph = HollowBox();
    return glyphs.emplace(codePoint, std::move(glyph)).first->second;
  }
};

TextRasterizer::TextRasterizer() : state_(std::make_unique<State>()) {}

TextRasterizer::~TextRasterizer() = default;

bool TextRasterizer::Open(std::string* error) {
  state_->CloseFont();
  if (FT_Init_FreeType(&state_->library) != 0) {
    state_->library = nullptr;
    if (error) *error = "cannot start FreeType";
    return false;
  }
  for (const FontFile& file : FindJapaneseFonts()) {
    if (state_->OpenFace(file)) return true;
  }
  state_->CloseFont();
  if (error) *error = "no font covering Japanese found through fontconfig";
  return false;
}

const std::string& TextRasterizer::FontPath() const { return state_->fontPath; }

TextImage TextRasterizer::Render(std::u32string_view text, bool withEdge) {
  TextImage image;
  State& state = *state_;
  if (!state.face) return image;

  // Lay out first so the image is allocated once; glyphs are looked up again
  // when drawn since the cache may be emptied in between.
  int width = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (IsControl(text[end])) continue;
    const int advance = state.GlyphFor(text[end]).advance;
    if (width + advance > kMaxTextWidth) {
      image.clipped = true;
      break;
    }
    width += advance;
  }

  const int border = withEdge ? 1 : 0;
  image.width = width + 2 * border;
  image.height = kTextLineHeight + 2 * border;
  image.offsetX = -border;
  image.offsetY = -border;
  image.fill.assign(static_cast<std::size_t>(image.width) * image.height, 0);

  int pen = border;
  for (std::size_t i = 0; i < end; ++i) {
    if (IsControl(text[i])) continue;
    const Glyph& glyph = state.GlyphFor(text[i]);
    image.clipped = image.clipped || glyph.cut;
    const int originX = pen + glyph.left;
    const int originY = border + state.baseline - glyph.top;
    for (int row = 0; row < glyph.rows; ++row) {
      for (int column = 0; column < glyph.width; ++column) {
        const std::uint8_t value = glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column];
        if (value == 0) continue;
        const int x = originX + column;
        const int y = originY + row;
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
          image.clipped = true;
          continue;
        }
        // Overlapping glyphs keep the stronger coverage.
        std::uint8_t& target = image.fill[static_cast<std::size_t>(y) * image.width + x];
        target = std::max(target, value);
      }
    }
    pen += glyph.advance;
  }

  if (withEdge) image.edge = GrownByOnePixel(image.fill, image.width, image.height);
  return image;
}

}  // namespace platform
