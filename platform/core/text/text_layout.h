// The seam between TextRasterizer and its backends. A backend (text_freetype.cpp with
// FreeType, text_gdi.cpp with GDI) only finds and opens its font and renders
// single glyphs; the glyph cache and the layout of a line are shared
// (text_layout.cpp), so both backends lay text out alike. Internal to the core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/text.h"

namespace shadekit {

// The em of the default font, in pixels.
inline constexpr int kFontPixelSize = kTextLineHeight;
// No glyph of a text face at 16 pixels comes near this; larger bitmaps from
// a broken font are cut to it.
inline constexpr int kMaxGlyphExtent = kFontPixelSize * 4;

// A glyph's coverage and where it sits relative to the pen on the baseline.
struct GlyphBitmap {
  int left = 0;  // from the pen to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<std::uint8_t> coverage;
  bool cut = false;  // the font's bitmap was larger than kMaxGlyphExtent

  bool HasInk() const;
};

// Rows from the top of a line to its baseline, sharing the line between
// ascent and descent as the font does so that ink stays within the 16 rows.
// Any unit will do, as long as both are in the same one.
int BaselineFromMetrics(long ascent, long descent);

// A font a backend has opened at kFontPixelSize.
class OpenedFont {
 public:
  // name: what TextRasterizer::FontPath reports; baseline: rows from the top
  // of a line to its baseline.
  OpenedFont(std::string name, int baseline) : name_(std::move(name)), baseline_(baseline) {}
  virtual ~OpenedFont() = default;
  OpenedFont(const OpenedFont&) = delete;
  OpenedFont& operator=(const OpenedFont&) = delete;

  const std::string& Name() const { return name_; }
  int Baseline() const { return baseline_; }

  // Each fills the glyph and returns false when the font has no such glyph:
  // the glyph for the code point, or the font's own missing-glyph shape.
  // For a code point the font lacks both draw into the same glyph, in turn.
  virtual bool RenderCodePoint(char32_t codePoint, GlyphBitmap* glyph) = 0;
  virtual bool RenderMissingGlyph(GlyphBitmap* glyph) = 0;

 private:
  std::string name_;
  int baseline_;
};

// Defined by the backend: finds and opens the default font, a Japanese
// gothic face; null with a cause when no font covers Japanese.
std::unique_ptr<OpenedFont> OpenDefaultFont(std::string* error);

}  // namespace shadekit
