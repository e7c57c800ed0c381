// TextRasterizer on top of whichever backend provides OpenDefaultFont.
#include "text/text_layout.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace shadekit {
namespace {

// The drawn height of a hollow box for a missing glyph; its width is half that.
constexpr int kBoxHeight = kFontPixelSize * 3 / 4;
constexpr std::size_t kGlyphCacheLimit = 4096;

bool IsControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// A one-pixel rectangle, half an em wide, standing on the baseline.
GlyphBitmap HollowBoxGlyph() {
  GlyphBitmap box;
  box.advance = kFontPixelSize / 2;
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
std::vector<std::uint8_t> GrowByOnePixel(const std::vector<std::uint8_t>& fill, int width,
                                         int height) {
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

// The glyph for a code point; the reference need only last until the next
// call.
using GlyphLookup = std::function<const GlyphBitmap&(char32_t)>;

// Renders a line as TextRasterizer::Render describes it, with the baseline
// that many rows below the top of the line.
TextImage LayOutLine(std::u32string_view text, const GlyphLookup& glyphFor, bool withEdge,
                     int baseline) {
  TextImage image;

  // Lay out first so the image is allocated once; glyphs are looked up again
  // when drawn since the cache may be emptied in between.
  // Ink above the line's top or below its bottom (an accent on a capital, a
  // low underscore) makes the image taller, by no more than a glyph's extent.
  int width = 0;
  long long above = 0, below = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (IsControl(text[end])) continue;
    const GlyphBitmap& glyph = glyphFor(text[end]);
    if (width + glyph.advance > kMaxTextWidth) {
      image.clipped = true;
      break;
    }
    width += glyph.advance;
    if (glyph.rows > 0) {
      const long long top = static_cast<long long>(baseline) - glyph.top;
      above = std::max(above, -top);
      below = std::max(below, top + glyph.rows - kTextLineHeight);
    }
  }
  const int rowsAbove = static_cast<int>(std::min<long long>(above, kMaxGlyphExtent));
  const int rowsBelow = static_cast<int>(std::min<long long>(below, kMaxGlyphExtent));

  const int border = withEdge ? 1 : 0;
  image.width = width + 2 * border;
  image.height = rowsAbove + kTextLineHeight + rowsBelow + 2 * border;
  image.offsetX = -border;
  image.offsetY = -border - rowsAbove;
  image.fill.assign(static_cast<std::size_t>(image.width) * image.height, 0);

  int pen = border;
  for (std::size_t i = 0; i < end; ++i) {
    if (IsControl(text[i])) continue;
    const GlyphBitmap& glyph = glyphFor(text[i]);
    image.clipped = image.clipped || glyph.cut;
    const int originX = pen + glyph.left;
    const long long originY = static_cast<long long>(border) + rowsAbove + baseline - glyph.top;
    for (int row = 0; row < glyph.rows; ++row) {
      for (int column = 0; column < glyph.width; ++column) {
        const std::uint8_t value =
            glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column];
        if (value == 0) continue;
        const int x = originX + column;
        const long long y = originY + row;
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

  if (withEdge) image.edge = GrowByOnePixel(image.fill, image.width, image.height);
  return image;
}

}  // namespace

bool GlyphBitmap::HasInk() const {
  return std::any_of(coverage.begin(), coverage.end(),
                     [](std::uint8_t value) { return value != 0; });
}

int BaselineFromMetrics(long ascent, long descent) {
  // Rounded to the nearest row; without usable metrics, seven eighths down.
  return ascent > 0 && descent >= 0
             ? static_cast<int>((2 * kFontPixelSize * ascent + ascent + descent) /
                                (2 * (ascent + descent)))
             : kFontPixelSize * 7 / 8;
}

struct TextRasterizer::State {
  std::unique_ptr<OpenedFont> font;  // null until opened
  std::unordered_map<char32_t, GlyphBitmap> glyphs;

  const GlyphBitmap& GlyphFor(char32_t codePoint) {
    if (const auto found = glyphs.find(codePoint); found != glyphs.end()) return found->second;
    if (glyphs.size() >= kGlyphCacheLimit) glyphs.clear();
    GlyphBitmap glyph;
    // A missing glyph shows the font's own missing-glyph shape, or a box
    // when that is blank, never nothing.
    if (!font->RenderCodePoint(codePoint, &glyph) &&
        !(font->RenderMissingGlyph(&glyph) && glyph.HasInk())) {
      glyph = HollowBoxGlyph();
    }
    return glyphs.emplace(codePoint, std::move(glyph)).first->second;
  }
};

TextRasterizer::TextRasterizer() : state_(std::make_unique<State>()) {}

TextRasterizer::~TextRasterizer() = default;

bool TextRasterizer::Open(std::string* error) {
  // The previous font is closed before the next one is looked for.
  state_->glyphs.clear();
  state_->font.reset();
  state_->font = OpenDefaultFont(error);
  return state_->font != nullptr;
}

const std::string& TextRasterizer::FontPath() const {
  static const std::string kNone;
  return state_->font ? state_->font->Name() : kNone;
}

TextImage TextRasterizer::Render(std::u32string_view text, bool withEdge) {
  State& state = *state_;
  if (!state.font) return {};
  return LayOutLine(
      text,
      [&state](char32_t codePoint) -> const GlyphBitmap& { return state.GlyphFor(codePoint); },
      withEdge, state.font->Baseline());
}

}  // namespace shadekit
