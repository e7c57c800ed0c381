// text/: text in the default font: decoding Shift-JIS and UTF-8 (utf8.cpp)
// and rasterising glyphs (this file), laid out by shared code (text_layout.h)
// over one backend per system: FreeType with fontconfig (text_freetype.cpp)
// or GDI on Windows (text_gdi.cpp).
//
// Text for the default font: Shift-JIS decoding and glyph rasterisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shadekit {

// The code point drawn for bytes that are not valid code page 932.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes code page 932 bytes to code points; every byte that does not start
// a valid sequence (a bad lead byte, a lead byte with a bad or missing trail
// byte) becomes one kReplacementCharacter and decoding goes on with the next
// byte. NUL decodes to U+0000. Never fails. Each thread keeps its own
// converter, so calls from several threads are safe.
std::u32string DecodeShiftJis(std::string_view bytes);

// Decodes UTF-8 to code points; each byte that does not start a valid
// sequence (a stray continuation byte, a sequence cut short, an overlong or
// surrogate form, beyond U+10FFFF) becomes one kReplacementCharacter and
// decoding goes on with the next byte. Never fails.
std::u32string DecodeUtf8(std::string_view bytes);

// The height of a line of the default font, in pixels, without the edge.
inline constexpr int kTextLineHeight = 16;
// Text beyond this many pixels is dropped, so a hostile string cannot make
// an image of unbounded size.
inline constexpr int kMaxTextWidth = 8192;

// A rendered string: 8-bit coverage of the glyphs (fill) and of their
// one-pixel outline (edge, empty when not asked for), width * height each.
// The image's top-left corner goes at the drawing position plus
// (offsetX, offsetY): an edged image has a one-pixel border on every side
// and is moved up-left by one, so its glyphs land where they would without
// an edge.
struct TextImage {
  int width = 0;
  int height = 0;
  int offsetX = 0;
  int offsetY = 0;
  std::vector<std::uint8_t> fill;
  std::vector<std::uint8_t> edge;
  // True when some glyph ink fell outside the image and was cut off.
  bool clipped = false;
};

// The default font: a Japanese gothic face at 16 pixels found through
// fontconfig (IPAGothic when installed, else the best Japanese sans-serif).
// Glyphs are rendered once and cached; the cache is emptied when it reaches
// a few thousand glyphs, so memory stays bounded. Not thread-safe.
class TextRasterizer {
 public:
  TextRasterizer();
  ~TextRasterizer();
  TextRasterizer(const TextRasterizer&) = delete;
  TextRasterizer& operator=(const TextRasterizer&) = delete;

  // Finds and opens the font; false with a cause when no font covers Japanese.
  bool Open(std::string* error);
  // The file of the opened font (symbolic links resolved), for diagnostics
  // and tests; empty before a successful Open.
  const std::string& FontPath() const;
  // Lays out and renders a line left to right by the glyphs' advances: the
  // image is as wide as the advances add up to and kTextLineHeight high,
  // plus 2 each way with the edge. Where glyphs reach above the line or
  // below it the image is taller by those rows (at most a glyph's extent
  // each way), and offsetY moves it up by the rows above. Control characters are skipped; code
  // points the font lacks draw its missing-glyph shape or a hollow box.
  // Returns an empty image before a successful Open.
  TextImage Render(std::u32string_view text, bool withEdge);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shadekit
