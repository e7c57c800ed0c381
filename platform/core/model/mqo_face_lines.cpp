// The general face line reader: every attribute of a face line in any order,
// each fault reported.
#include "model/mqo_parser.h"

namespace shadekit::mqo {

namespace {

// By length first: every face line names two or three of these.
FaceAttribute FaceAttributeNamed(std::string_view name) {
  switch (name.size()) {
    case 1:
      if (ToLower(name[0]) == 'v') return FaceAttribute::kVertices;
      if (ToLower(name[0]) == 'm') return FaceAttribute::kMaterial;
      break;
    case 2:
      if (EqualsIgnoreCase(name, "UV")) return FaceAttribute::kUvs;
      break;
    case 3:
      if (EqualsIgnoreCase(name, "COL")) return FaceAttribute::kColors;
      break;
  }
  return FaceAttribute::kOther;
}

}  // namespace

// n V(v...) M(m) UV(u v ...) COL(packed ...) with any other attribute skipped.
bool ModelParser::ParseFaceLine(LineScanner& line) {
  std::int64_t pointCount = 0;
  if (!ReadInteger(line, "a face's point count", &pointCount)) return false;
  if (pointCount < 2) {
    return Fail("face of " + std::to_string(pointCount) + " point(s) (expected at least 2)");
  }
  // Each point takes at least two bytes of V(...), so a count beyond the line
  // is refused before anything is sized by it.
  if (static_cast<std::uint64_t>(pointCount) > line.Size()) {
    return Fail("face declares " + std::to_string(pointCount) +
                " points, more than its line can hold");
  }
  const std::size_t count = static_cast<std::size_t>(pointCount);
  const std::size_t base = corners_.size();
  if (base + count > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("object holds more than 2^32 face points");
  }
  corners_.resize(base + count);

  int material = -1;
  std::array<bool, 4> given{};  // by FaceAttribute
  while (!line.AtEnd()) {
    const std::string_view name = line.Word();
    if (name.empty()) {
      return Fail("expected a face attribute such as V(...), found " + Quote(line.UpcomingToken()));
    }
    if (!line.Consume('(')) return Fail("expected '(' after " + Quote(name));
    const FaceAttribute attribute = FaceAttributeNamed(name);
    if (attribute == FaceAttribute::kOther) {
      if (!SkipAttribute(line, name)) return false;
      continue;
    }
    bool& seen = given[static_cast<std::size_t>(attribute)];
    if (seen) return Fail("second " + Quote(name) + " in one face");
    seen = true;
    if (attribute != FaceAttribute::kMaterial) {
      if (!ParseFaceList(line, name, attribute, count, base)) return false;
      continue;
    }
    // The modeller writes materials before objects: the index is checked
    // against the materials read so far.
    std::int64_t index = 0;
    if (!ReadInteger(line, "a material index", &index)) return false;
    const auto materialCount = static_cast<std::int64_t>(model_->materials.size());
    if (index < -1 || index >= materialCount) {
      return Fail("material index " + std::to_string(index) + " out of range (" +
                  std::to_string(materialCount) + " materials)");
    }
    material = static_cast<int>(index);
    if (!ExpectClosingParenthesis(line, name)) return false;
  }
  if (!given[static_cast<std::size_t>(FaceAttribute::kVertices)]) {
    return Fail("face without V(...) (expected its vertex indices)");
  }

  if (count == 2) {
    // A line between two points: counted, not drawn.
    ++objectLines_;
    corners_.resize(base);
    return true;
  }
  faces_.push_back(
      ObjectFace{static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(count), material});
  objectTriangles_ += pointCount - 2;
  return true;
}

// The values of V, UV or COL: one (two for UV) per point, then ')'.
bool ModelParser::ParseFaceList(LineScanner& line, std::string_view name, FaceAttribute attribute,
                                std::size_t pointCount, std::size_t base) {
  ObjectCorner* corners = corners_.data() + base;
  switch (attribute) {
    case FaceAttribute::kUvs:
      return ReadList(line, name, 2 * pointCount, [&](std::size_t i) {
        return ReadFloat(line, "a texture coordinate or ')'", &corners[i / 2].uv[i % 2]);
      });
    case FaceAttribute::kVertices:
      return ReadList(line, name, pointCount, [&](std::size_t i) {
        std::int64_t index = 0;
        if (!ReadInteger(line, "a vertex index or ')'", &index)) return false;
        if (index < 0 || static_cast<std::uint64_t>(index) >= positions_.size()) {
          return Fail("vertex index " + std::to_string(index) + " out of range (" +
                      std::to_string(positions_.size()) + " vertices)");
        }
        corners[i].vertex = static_cast<std::uint32_t>(index);
        return true;
      });
    default:
      return ReadList(line, name, pointCount, [&](std::size_t i) {
        std::int64_t packed = 0;
        if (!ReadInteger(line, "a packed colour or ')'", &packed)) return false;
        if (packed < 0 || packed > std::numeric_limits<std::uint32_t>::max()) {
          return Fail("packed colour " + std::to_string(packed) +
                      " out of range (0 to 4294967295)");
        }
        corners[i].color = static_cast<std::uint32_t>(packed);
        model_->vertexColors = true;
        return true;
      });
  }
}

template <typename ReadValue>
bool ModelParser::ReadList(LineScanner& line, std::string_view name, std::size_t valueCount,
                           ReadValue readValue) {
  for (std::size_t read = 0; read < valueCount; ++read) {
    if (line.Peek() == ')') return FailShortList(name, read, valueCount);
    if (!readValue(read)) return false;
  }
  return line.Consume(')') || FailLongList(line, name, valueCount);
}

bool ModelParser::FailLongList(LineScanner& line, std::string_view name, std::size_t valueCount) {
  return Fail(std::string(name) + "(...) has more than " + std::to_string(valueCount) +
              " values for the face's points (expected ')', found " + Quote(line.UpcomingToken()) +
              ")");
}

bool ModelParser::FailShortList(std::string_view name, std::size_t read, std::size_t valueCount) {
  return Fail(std::string(name) + "(...) lists " + std::to_string(read) + " values, expected " +
              std::to_string(valueCount) + " for the face's points");
}

}  // namespace shadekit::mqo
