#include "text/text.h"
#include "text/text_layout.h"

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
#include <utility>

namespace shadekit {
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
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !CoversJapanese(font))
      continue;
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

int RoundedPixels(FT_Pos sixtyFourths) { return static_cast<int>((sixtyFourths + 32) >> 6); }

// Whether a rendered bitmap has any coverage.
bool BitmapHasInk(const FT_Bitmap& bitmap) {
  const auto rowBytes = static_cast<std::size_t>(std::abs(bitmap.pitch));
  const std::size_t size = rowBytes * bitmap.rows;
  return bitmap.buffer && std::any_of(bitmap.buffer, bitmap.buffer + size,
                                      [](unsigned char value) { return value != 0; });
}

// Loads and renders the glyph in the face's slot; false when that fails.
bool LoadAndRender(FT_Face face, FT_UInt glyphIndex, FT_Int32 hinting) {
  // Outlines give grey anti-aliasing even where the font has embedded
  // bitmaps; bitmap-only fonts fall back to the bitmaps.
  if (FT_Load_Glyph(face, glyphIndex, hinting | FT_LOAD_NO_BITMAP) != 0 &&
      FT_Load_Glyph(face, glyphIndex, hinting) != 0) {
    return false;
  }
  FT_GlyphSlot slot = face->glyph;
  return slot->format == FT_GLYPH_FORMAT_BITMAP ||
         FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0;
}

// Renders the glyph in the face's slot to 8-bit coverage.
bool RenderSlot(FT_Face face, FT_UInt glyphIndex, GlyphBitmap* glyph) {
  if (!LoadAndRender(face, glyphIndex, FT_LOAD_DEFAULT)) return false;
  // A font's hinting can round a thin stroke away altogether: IPAGothic's
  // underscore, overline and full-width macron come out with no rows at 16
  // pixels. Such a glyph is drawn from its outline as it stands.
  if (!BitmapHasInk(face->glyph->bitmap) && !LoadAndRender(face, glyphIndex, FT_LOAD_NO_HINTING) &&
      !LoadAndRender(face, glyphIndex, FT_LOAD_DEFAULT)) {
    return false;
  }
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
  if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;

  glyph->left = slot->bitmap_left;
  glyph->top = slot->bitmap_top;
  glyph->advance = std::clamp(RoundedPixels(slot->advance.x), 0, kMaxGlyphExtent);
  glyph->width = std::min(static_cast<int>(bitmap.width), kMaxGlyphExtent);
  glyph->rows = std::min(static_cast<int>(bitmap.rows), kMaxGlyphExtent);
  glyph->cut =
      glyph->width < static_cast<int>(bitmap.width) || glyph->rows < static_cast<int>(bitmap.rows);
  glyph->coverage.assign(static_cast<std::size_t>(glyph->width) * glyph->rows, 0);
  const int maxGrey = std::max(bitmap.num_grays - 1, 1);
  const int pitch = bitmap.pitch;
  for (int row = 0; row < glyph->rows; ++row) {
    // A negative pitch stores the rows bottom-up.
    const unsigned char* source =
        bitmap.buffer +
        (pitch >= 0 ? row * pitch : (static_cast<int>(bitmap.rows) - 1 - row) * -pitch);
    for (int column = 0; column < glyph->width; ++column) {
      const int value = mono ? ((source[column / 8] >> (7 - column % 8)) & 1) * 255
                             : source[column] * 255 / maxGrey;
      glyph->coverage[static_cast<std::size_t>(row) * glyph->width + column] =
          static_cast<std::uint8_t>(value);
    }
  }
  return true;
}

// A face at kFontPixelSize, with the FreeType instance that opened it.
class FreeTypeFont final : public OpenedFont {
 public:
  FreeTypeFont(FT_Library library, FT_Face face, const std::string& path)
      : OpenedFont(ResolvedPath(path), BaselineFromMetrics(face->size->metrics.ascender,
                                                           -face->size->metrics.descender)),
        library_(library),
        face_(face) {}
  ~FreeTypeFont() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  bool RenderCodePoint(char32_t codePoint, GlyphBitmap* glyph) override {
    const FT_UInt index = FT_Get_Char_Index(face_, codePoint);
    return index != 0 && RenderSlot(face_, index, glyph);
  }
  bool RenderMissingGlyph(GlyphBitmap* glyph) override { return RenderSlot(face_, 0, glyph); }

 private:
  FT_Library library_;
  FT_Face face_;
};

// The face of the file at kFontPixelSize when it has the Japanese probes,
// else null.
FT_Face OpenUsableFace(FT_Library library, const FontFile& file) {
  FT_Face opened = nullptr;
  if (FT_New_Face(library, file.path.c_str(), file.index, &opened) != 0) return nullptr;
  const bool usable =
      FT_Set_Pixel_Sizes(opened, 0, kFontPixelSize) == 0 &&
      std::all_of(std::begin(kJapaneseProbes), std::end(kJapaneseProbes),
                  [opened](char32_t probe) { return FT_Get_Char_Index(opened, probe) != 0; });
  if (!usable) {
    FT_Done_Face(opened);
    return nullptr;
  }
  return opened;
}

}  // namespace

std::unique_ptr<OpenedFont> OpenDefaultFont(std::string* error) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    if (error) *error = "cannot start FreeType";
    return nullptr;
  }
  for (const FontFile& file : FindJapaneseFonts()) {
    if (FT_Face face = OpenUsableFace(library, file))
      return std::make_unique<FreeTypeFont>(library, face, file.path);
  }
  FT_Done_FreeType(library);
  if (error) *error = "no font covering Japanese found through fontconfig";
  return nullptr;
}

}  // namespace shadekit
