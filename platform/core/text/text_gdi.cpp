// Text on Windows: code page 932 through the system's converter, glyphs
// through GDI's anti-aliased outlines, laid out as with FreeType (text_freetype.cpp)
// by the shared code in text_layout.cpp.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "text/text.h"
#include "text/text_layout.h"

namespace shadekit {

// ---- Shift-JIS --------------------------------------------------------------

namespace {

constexpr UINT kCodePage932 = 932;

bool IsSingleByteCharacter(unsigned char byte) {
  return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF);
}
bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool IsTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// One character of one or two bytes; false when the system has none for it.
bool ConvertCharacter(const char* bytes, int count, char32_t* codePoint) {
  wchar_t unit = 0;
  if (MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, bytes, count, &unit, 1) != 1)
    return false;
  *codePoint = unit;
  return true;
}

}  // namespace

std::u32string DecodeShiftJis(std::string_view bytes) {
  // Sequence by sequence, so that a bad one costs exactly its first byte:
  // the system converter would replace a whole run, or refuse all of it.
  // Code page 932's table also maps 0x80, 0xA0 and 0xFD-0xFF to private
  // code points; they start no character and are refused here.
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    char32_t codePoint = kReplacementCharacter;
    std::size_t used = 1;
    if (IsSingleByteCharacter(byte)) {
      if (!ConvertCharacter(&bytes[i], 1, &codePoint)) codePoint = kReplacementCharacter;
    } else if (IsLeadByte(byte) && i + 1 < bytes.size() &&
               IsTrailByte(static_cast<unsigned char>(bytes[i + 1])) &&
               ConvertCharacter(&bytes[i], 2, &codePoint)) {
      used = 2;
    }
    text.push_back(codePoint);
    i += used;
  }
  return text;
}

// ---- Font -------------------------------------------------------------------

namespace {

// GGO_GRAY8_BITMAP coverage runs from 0 to 64.
constexpr int kGdiGreyLevels = 64;
constexpr WORD kMissingGlyph = 0xFFFF;

// Code points every font worth choosing has: katakana, a full-width digit
// and a kanji, all from the fallback message.
constexpr wchar_t kJapaneseProbes[] = {L'\u30D7', L'\uFF12', L'\u74B0'};

// The faces tried in order: the Windows Japanese gothic, then the one the
// environment names (SHADEKIT_FONT_FACE, or the deprecated PLATFORM_FONT_FACE),
// else IPAGothic. Read wide, as face names are not in the ANSI code page.
std::vector<std::wstring> CandidateFaces() {
  std::vector<std::wstring> faces = {L"MS Gothic", L"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF"};
  wchar_t named[LF_FACESIZE] = {};
  DWORD length = GetEnvironmentVariableW(L"SHADEKIT_FONT_FACE", named, LF_FACESIZE);
  if (length == 0) {
    length = GetEnvironmentVariableW(L"PLATFORM_FONT_FACE", named, LF_FACESIZE);
    if (length > 0) {
      ReportFailure("PLATFORM_FONT_FACE", "deprecated spelling, read as SHADEKIT_FONT_FACE");
    }
  }
  faces.push_back(length > 0 && length < LF_FACESIZE ? std::wstring(named, length) : L"IPAGothic");
  return faces;
}

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// GDI hands out a substitute for any face it lacks; only installed faces count.
bool FaceInstalled(HDC dc, const std::wstring& face) {
  if (face.empty() || face.size() >= LF_FACESIZE) return false;
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  face.copy(wanted.lfFaceName, face.size());
  bool found = false;
  EnumFontFamiliesExW(dc, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      size, nullptr, nullptr);
  return converted;
}

std::uint32_t TableTag(const char (&name)[5]) {
  // GetFontData takes the tag's bytes in file order as a little-endian DWORD.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

bool ReadBigEndian16(HDC dc, const char (&table)[5], DWORD offset, int* value, bool isSigned) {
  unsigned char bytes[2];
  if (GetFontData(dc, TableTag(table), offset, bytes, sizeof(bytes)) != sizeof(bytes)) return false;
  const int unsignedValue = bytes[0] << 8 | bytes[1];
  *value = isSigned && unsignedValue >= 0x8000 ? unsignedValue - 0x10000 : unsignedValue;
  return true;
}

// FreeType's fixed-point product, rounded half away from zero.
long long MultiplyFixed(long long a, long long b) {
  const long long magnitude = ((a < 0 ? -a : a) * (b < 0 ? -b : b) + 0x8000) >> 16;
  return (a < 0) != (b < 0) ? -magnitude : magnitude;
}

// Ascent and descent in whole pixels as FreeType gives them for the face at
// 16 pixels (hhea line metrics, ascent rounded up, descent down), so lines
// sit on the same baseline as with the FreeType implementation. GDI's own
// text metrics round differently and stay the fallback.
void LineMetricsFromFont(HDC dc, long* ascent, long* descent) {
  int unitsPerEm = 0, fontAscender = 0, fontDescender = 0;
  if (!ReadBigEndian16(dc, "head", 18, &unitsPerEm, false) || unitsPerEm <= 0 ||
      !ReadBigEndian16(dc, "hhea", 4, &fontAscender, true) ||
      !ReadBigEndian16(dc, "hhea", 6, &fontDescender, true) || fontAscender <= 0 ||
      fontDescender > 0) {
    return;
  }
  const long long scale =
      ((static_cast<long long>(kFontPixelSize) * 64 << 16) + unitsPerEm / 2) / unitsPerEm;
  const long long ascender = MultiplyFixed(fontAscender, scale);     // 26.6 pixels
  const long long descender = MultiplyFixed(-fontDescender, scale);  // positive, 26.6
  *ascent = static_cast<long>((ascender + 63) / 64);
  *descent = static_cast<long>((descender + 63) / 64);
}

// Renders a glyph of the font selected into the device context as GDI
// rasterises it with `hinting` (0 or GGO_UNHINTED); a blank glyph has
// metrics only.
bool RenderGlyphBitmap(HDC dc, WORD glyphIndex, UINT hinting, GlyphBitmap* glyph) {
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  const UINT format = GGO_GLYPH_INDEX | GGO_GRAY8_BITMAP | hinting;
  GLYPHMETRICS metrics{};
  const DWORD size = GetGlyphOutlineW(dc, glyphIndex, format, &metrics, 0, nullptr, &identity);
  if (size == GDI_ERROR) return false;
  glyph->width = glyph->rows = 0;
  glyph->coverage.clear();
  if (size == 0) return true;
  std::vector<std::uint8_t> bitmap(size);
  if (GetGlyphOutlineW(dc, glyphIndex, format, &metrics, size, bitmap.data(), &identity) ==
      GDI_ERROR) {
    return false;
  }
  const int fullWidth = static_cast<int>(metrics.gmBlackBoxX);
  const int fullRows = static_cast<int>(metrics.gmBlackBoxY);
  const int pitch = (fullWidth + 3) & ~3;  // rows are DWORD-aligned
  if (static_cast<std::size_t>(pitch) * fullRows > bitmap.size()) return false;
  glyph->left = metrics.gmptGlyphOrigin.x;
  glyph->top = metrics.gmptGlyphOrigin.y;
  glyph->width = std::min(fullWidth, kMaxGlyphExtent);
  glyph->rows = std::min(fullRows, kMaxGlyphExtent);
  glyph->cut = glyph->width < fullWidth || glyph->rows < fullRows;
  glyph->coverage.assign(static_cast<std::size_t>(glyph->width) * glyph->rows, 0);
  for (int row = 0; row < glyph->rows; ++row) {
    for (int column = 0; column < glyph->width; ++column) {
      const int value =
          std::min<int>(bitmap[static_cast<std::size_t>(row) * pitch + column], kGdiGreyLevels);
      glyph->coverage[static_cast<std::size_t>(row) * glyph->width + column] =
          static_cast<std::uint8_t>(value * 255 / kGdiGreyLevels);
    }
  }
  return true;
}

// Renders a glyph of the font selected into the device context.
bool RenderGlyph(HDC dc, WORD glyphIndex, GlyphBitmap* glyph) {
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS metrics{};
  if (GetGlyphOutlineW(dc, glyphIndex, GGO_GLYPH_INDEX | GGO_METRICS, &metrics, 0, nullptr,
                       &identity) == GDI_ERROR) {
    return false;
  }
  glyph->advance = std::clamp<int>(metrics.gmCellIncX, 0, kMaxGlyphExtent);
  if (!RenderGlyphBitmap(dc, glyphIndex, 0, glyph)) return false;
  // Hinting can round a thin stroke away altogether (IPAGothic's underscore
  // at 16 pixels under Wine): such a glyph is drawn from its outline as it
  // stands, where GDI offers that.
  GlyphBitmap unhinted = *glyph;
  if (!glyph->HasInk() && RenderGlyphBitmap(dc, glyphIndex, GGO_UNHINTED, &unhinted)) {
    *glyph = std::move(unhinted);
  }
  return true;
}

// A face selected into a memory device context of its own. GDI names fonts
// by face, not by file: the name is the face that was selected.
class GdiFont final : public OpenedFont {
 public:
  GdiFont(HDC dc, HFONT font, HGDIOBJ previousFont, std::string faceName, int baseline)
      : OpenedFont(std::move(faceName), baseline),
        dc_(dc),
        font_(font),
        previousFont_(previousFont) {}
  ~GdiFont() override {
    if (previousFont_) SelectObject(dc_, previousFont_);
    DeleteObject(font_);
    DeleteDC(dc_);
  }

  bool RenderCodePoint(char32_t codePoint, GlyphBitmap* glyph) override {
    // GDI looks glyphs up by UTF-16 unit: code points beyond the basic plane
    // and lone surrogates are missing.
    const bool basicPlane = codePoint <= 0xFFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
    if (!basicPlane) return false;
    const wchar_t unit = static_cast<wchar_t>(codePoint);
    WORD index = kMissingGlyph;
    if (GetGlyphIndicesW(dc_, &unit, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
      return false;
    return index != kMissingGlyph && RenderGlyph(dc_, index, glyph);
  }
  bool RenderMissingGlyph(GlyphBitmap* glyph) override { return RenderGlyph(dc_, 0, glyph); }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ previousFont_;
};

// The face selected into the device context when it is installed and has
// the Japanese probes; else null, with the device context as it was.
std::unique_ptr<OpenedFont> OpenFace(HDC dc, const std::wstring& face) {
  if (!FaceInstalled(dc, face)) return nullptr;
  LOGFONTW wanted{};
  wanted.lfHeight = -kFontPixelSize;  // the em, not the cell, is 16 pixels
  wanted.lfWeight = FW_NORMAL;
  wanted.lfCharSet = DEFAULT_CHARSET;
  wanted.lfOutPrecision = OUT_TT_PRECIS;
  wanted.lfQuality = ANTIALIASED_QUALITY;
  face.copy(wanted.lfFaceName, face.size());
  HFONT opened = CreateFontIndirectW(&wanted);
  if (!opened) return nullptr;
  HGDIOBJ previous = SelectObject(dc, opened);
  WORD indices[std::size(kJapaneseProbes)] = {};
  TEXTMETRICW metrics{};
  const bool usable =
      GetGlyphIndicesW(dc, kJapaneseProbes, static_cast<int>(std::size(kJapaneseProbes)), indices,
                       GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR &&
      std::none_of(std::begin(indices), std::end(indices),
                   [](WORD index) { return index == kMissingGlyph; }) &&
      GetTextMetricsW(dc, &metrics);
  if (!usable) {
    SelectObject(dc, previous);
    DeleteObject(opened);
    return nullptr;
  }
  wchar_t selectedFace[LF_FACESIZE] = {};
  const int length = GetTextFaceW(dc, LF_FACESIZE, selectedFace);
  long ascent = metrics.tmAscent;
  long descent = metrics.tmDescent;
  LineMetricsFromFont(dc, &ascent, &descent);
  return std::make_unique<GdiFont>(dc, opened, previous,
                                   Utf8(length > 0 ? std::wstring(selectedFace) : face),
                                   BaselineFromMetrics(ascent, descent));
}

}  // namespace

std::unique_ptr<OpenedFont> OpenDefaultFont(std::string* error) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    if (error) *error = "cannot create a GDI device context";
    return nullptr;
  }
  std::string tried;
  for (const std::wstring& face : CandidateFaces()) {
    if (std::unique_ptr<OpenedFont> font = OpenFace(dc, face)) return font;
    tried += (tried.empty() ? "" : ", ") + Utf8(face);
  }
  DeleteDC(dc);
  if (error) *error = "no font covering Japanese found through GDI (tried " + tried + ")";
  return nullptr;
}

}  // namespace shadekit
