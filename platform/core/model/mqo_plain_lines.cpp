// The plain line readers: the vertex and face lines of nearly every file, in
// one pass each.
#include <cstring>

#include "model/mqo_parser.h"

namespace shadekit::mqo {

// The plain readers take the lines as modellers write them, and nothing
// else: short numbers that end where their token does, attribute names
// right before their '(' and at most once. They keep nothing from a line
// they do not take, which the general reader then reads, reporting any
// fault, so that both give the same for every line they both take.

bool ModelParser::ReadPlainVertexLine(const LineScanner& line,
                                      std::array<float, 3>* position) const {
  const char* at = line.Cursor();
  const char* const end = line.End();
  for (float& coordinate : *position) {
    at = decimal_reader::ReadShortDecimal(at, &coordinate);
    if (!at || !EndsToken(at, end)) return false;
    while (at != end && IsBlank(*at)) ++at;
  }
  return at == end;
}

bool ModelParser::ReadPlainFaceLine(const LineScanner& line) {
  const char* at = line.Cursor();
  const char* const end = line.End();
  auto skipBlanks = [&] {
    while (at != end && IsBlank(*at)) ++at;
  };
  // A token ends each value; the line's '\n' ends the line, so a byte is
  // looked at only once the one before it turned out to be no '\n'.
  auto readValues = [&](std::size_t valueCount, auto readValue) {
    for (std::size_t i = 0; i < valueCount; ++i) {
      const char* valueEnd = readValue(at, i);
      if (!valueEnd || !EndsToken(valueEnd, end)) return false;
      at = valueEnd;
      skipBlanks();
    }
    if (at == end || *at != ')') return false;
    ++at;
    skipBlanks();
    return true;
  };

  std::int64_t pointCount = 0;
  at = decimal_reader::ReadShortInteger(at, &pointCount);
  // Two points make a line, which the general reader counts.
  if (!at || !IsBlank(*at) || pointCount < 3 ||
      static_cast<std::uint64_t>(pointCount) > line.Size()) {
    return false;
  }
  skipBlanks();
  const auto count = static_cast<std::size_t>(pointCount);
  const std::size_t base = corners_.size();
  if (base + count > std::numeric_limits<std::uint32_t>::max()) return false;
  corners_.resize(base + count);
  ObjectCorner* corners = corners_.data() + base;
  const std::uint64_t vertexCount = positions_.size();
  const auto materialCount = static_cast<std::int64_t>(model_->materials.size());
  int material = -1;
  unsigned seen = 0;  // bits by FaceAttribute

  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  bool taken = true;
  while (taken && at != end) {
    FaceAttribute attribute = FaceAttribute::kOther;
    if (lower(at[0]) == 'v' && at[1] == '(') {
      attribute = FaceAttribute::kVertices;
      at += 2;
    } else if (lower(at[0]) == 'u' && lower(at[1]) == 'v' && at[2] == '(') {
      attribute = FaceAttribute::kUvs;
      at += 3;
    } else if (lower(at[0]) == 'm' && at[1] == '(') {
      attribute = FaceAttribute::kMaterial;
      at += 2;
    } else if (lower(at[0]) == 'c' && lower(at[1]) == 'o' && lower(at[2]) == 'l' && at[3] == '(') {
      attribute = FaceAttribute::kColors;
      at += 4;
    } else {
      break;
    }
    const unsigned bit = 1u << static_cast<unsigned>(attribute);
    if (seen & bit) break;
    seen |= bit;
    skipBlanks();
    switch (attribute) {
      case FaceAttribute::kVertices:
        taken = readValues(count, [&](const char* first, std::size_t i) -> const char* {
          std::int64_t index = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &index);
          if (!valueEnd || index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
            return nullptr;
          }
          corners[i].vertex = static_cast<std::uint32_t>(index);
          return valueEnd;
        });
        break;
      case FaceAttribute::kUvs:
        taken = readValues(2 * count, [&](const char* first, std::size_t i) {
          return decimal_reader::ReadShortDecimal(first, &corners[i / 2].uv[i % 2]);
        });
        break;
      case FaceAttribute::kMaterial:
        taken = readValues(1, [&](const char* first, std::size_t) -> const char* {
          std::int64_t index = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &index);
          if (!valueEnd || index < -1 || index >= materialCount) return nullptr;
          material = static_cast<int>(index);
          return valueEnd;
        });
        break;
      default:
        taken = readValues(count, [&](const char* first, std::size_t i) -> const char* {
          std::int64_t packed = 0;
          const char* valueEnd = decimal_reader::ReadShortInteger(first, &packed);
          if (!valueEnd || packed < 0 || packed > std::numeric_limits<std::uint32_t>::max()) {
            return nullptr;
          }
          corners[i].color = static_cast<std::uint32_t>(packed);
          return valueEnd;
        });
        break;
    }
  }
  if (!taken || at != end || !(seen & (1u << static_cast<unsigned>(FaceAttribute::kVertices)))) {
    corners_.resize(base);
    return false;
  }
  if (seen & (1u << static_cast<unsigned>(FaceAttribute::kColors))) model_->vertexColors = true;
  faces_.push_back(
      ObjectFace{static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(count), material});
  objectTriangles_ += pointCount - 2;
  return true;
}

}  // namespace shadekit::mqo
