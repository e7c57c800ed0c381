// Metasequoia text format (.mqo), read straight from the bytes of a file (a
// window at a time) or of a text in memory: one pass over the lines, no
// copies of tokens, numbers by a short-decimal fast path with
// std::from_chars behind it.
//
// Layout: two header lines, then root chunks. A chunk spanning lines ends its
// first line with '{' and closes at a line starting with '}'; chunks nest.
// Chunk and attribute names compare case-insensitively. Strings are quoted
// without escapes (a Shift-JIS trail byte may be a backslash, never a quote).
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/diagnostics.h"
#include "base/file_io.h"
#include "base/huge_pages.h"
#include "model/model.h"
#include "model/mqo_parser.h"

namespace shadekit::mqo {
namespace {

// The material attributes holding one number.
float* SingleValueAttribute(ModelMaterial* material, std::string_view name) {
  struct Field {
    std::string_view name;
    float ModelMaterial::*value;
  };
  static constexpr Field kFields[] = {{"dif", &ModelMaterial::diffuse},
                                      {"amb", &ModelMaterial::ambient},
                                      {"emi", &ModelMaterial::emissive},
                                      {"spc", &ModelMaterial::specular},
                                      {"power", &ModelMaterial::power}};
  for (const Field& field : kFields) {
    if (EqualsIgnoreCase(name, field.name)) return &(material->*field.value);
  }
  return nullptr;
}

// The material attributes naming an image file.
std::string* ImageAttribute(ModelMaterial* material, std::string_view name) {
  if (EqualsIgnoreCase(name, "tex")) return &material->texture;
  if (EqualsIgnoreCase(name, "aplane")) return &material->alphaPlane;
  if (EqualsIgnoreCase(name, "bump")) return &material->bump;
  return nullptr;
}

bool IsSupportedVersion(std::string_view version) {
  return version == "1.0" || version == "1.1" || version == "1.2";
}

}  // namespace

bool ModelParser::FailAtLine(std::uint64_t line, std::string_view cause) {
  if (error_.empty()) error_ = LocatedError(fileName_, line, cause);
  return false;
}

bool ModelParser::Fail(std::string_view cause) {
  return FailAtLine(lineNumber_ == 0 ? 1 : lineNumber_, cause);
}

bool ModelParser::UnexpectedEnd(std::string_view chunk, std::uint64_t openedAt) {
  if (!error_.empty()) return false;  // ReadLine already failed on an over-long line
  return Fail("unexpected end of file: " + Quote(chunk) + " chunk opened at line " +
              std::to_string(openedAt) + " is not closed (expected '}')");
}

bool ModelParser::ReadAnyFloat(LineScanner& line, std::string_view what, float* value) {
  const char* first = line.Cursor();
  const auto [end, status] = std::from_chars(first, line.End(), *value);
  if (status == std::errc::result_out_of_range) {
    if (!RecoverUnderflow(first, end, value)) {
      return Fail(std::string(what) + " out of range, found " + Quote(line.UpcomingToken()));
    }
  } else if (status != std::errc{} || !EndsToken(end, line.End())) {
    return Fail("expected " + std::string(what) + ", found " + Quote(line.UpcomingToken()));
  }
  if (!std::isfinite(*value)) {
    return Fail(std::string(what) + " is not a finite number, found " +
                Quote(line.UpcomingToken()));
  }
  line.MoveTo(end);
  return true;
}

bool ModelParser::ReadAnyInteger(LineScanner& line, std::string_view what, std::int64_t* value) {
  const auto [end, status] = std::from_chars(line.Cursor(), line.End(), *value);
  if (status == std::errc::result_out_of_range) {
    return Fail(std::string(what) + " out of range, found " + Quote(line.UpcomingToken()));
  }
  if (status != std::errc{} || !EndsToken(end, line.End())) {
    return Fail("expected " + std::string(what) + ", found " + Quote(line.UpcomingToken()));
  }
  line.MoveTo(end);
  return true;
}

bool ModelParser::ReadCount(LineScanner& line, std::string_view chunk, std::int64_t* count) {
  const std::string what = "the " + std::string(chunk) + " count";
  if (!ReadInteger(line, what, count)) return false;
  if (*count < 0 || *count > kMaxCount) {
    return Fail(what + " " + std::to_string(*count) + " out of range (0 to 2147483647)");
  }
  return true;
}

bool ModelParser::ReadQuoted(LineScanner& line, std::string_view what, std::string_view* text) {
  if (line.Peek() != '"') {
    return Fail("expected " + std::string(what) + " in quotes, found " +
                Quote(line.UpcomingToken()));
  }
  if (!line.Quoted(text)) return Fail("unterminated string (expected closing '\"')");
  return true;
}

bool ModelParser::ExpectOpenBrace(LineScanner& line, std::string_view chunk) {
  if (!line.Consume('{')) {
    return Fail("expected '{' to open the " + std::string(chunk) + " chunk, found " +
                Quote(line.UpcomingToken()));
  }
  return ExpectLineEnd(line, "'{'");
}

bool ModelParser::ExpectLineEnd(LineScanner& line, std::string_view after) {
  if (line.AtEnd()) return true;
  return Fail("expected end of line after " + std::string(after) + ", found " +
              Quote(line.UpcomingToken()));
}

bool ModelParser::ExpectClosingParenthesis(LineScanner& line, std::string_view attribute) {
  if (line.Consume(')')) return true;
  return Fail("expected ')' to close " + std::string(attribute) + "(...), found " +
              Quote(line.UpcomingToken()));
}

bool ModelParser::SkipAttribute(LineScanner& line, std::string_view attribute) {
  if (line.SkipPastClosingParenthesis()) return true;
  return Fail("expected ')' to close " + Quote(attribute) + "(...)");
}

bool ModelParser::Parse() {
  *model_ = Model{};
  // A text's NUL bytes are known before its first line; a file's come to
  // light as it is read, and LoadModelFile reports them.
  if (const std::uint64_t line = source_->NulByteLine()) return FailAtLine(line, kNulByteCause);
  if (!ReadHeader()) return false;
  std::string_view text;
  while (ReadLine(&text)) {
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') return Fail("unexpected '}' outside any chunk");
    const std::string_view key = line.Word();
    if (EqualsIgnoreCase(key, "Eof")) break;
    if (EqualsIgnoreCase(key, "Material")) {
      if (!ParseMaterials(line)) return false;
    } else if (EqualsIgnoreCase(key, "Object")) {
      if (!ParseObject(line)) return false;
    } else if (EqualsIgnoreCase(key, "CodePage")) {
      // Ver 1.1 files may be saved in UTF-8; every other value is code page 932.
      model_->textEncoding = EqualsIgnoreCase(line.Word(), "utf8")
                                 ? ModelTextEncoding::kUtf8
                                 : ModelTextEncoding::kCodePage932;
    } else if (LineOpensChunk(text)) {
      // Scene (camera, lights), BackImage, Blob, Thumbnail and whatever a
      // newer modeller adds: nothing in them is drawn.
      if (!SkipChunk(std::string(key.empty() ? "unnamed" : key), lineNumber_)) return false;
    }
    // Any other root line (IncludeXml "file.mqx" ...) carries no geometry.
  }
  if (!error_.empty()) return false;  // an over-long line ended the loop
  if (!CheckTotals()) return false;
  builder_.Finish();
  return true;
}

bool ModelParser::ReadHeader() {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  source_->SkipPrefix(kByteOrderMark);
  std::string_view text;
  if (!ReadLine(&text)) {
    return error_.empty() ? Fail("empty file (expected 'Metasequoia Document')") : false;
  }
  LineScanner first(text);
  if (!EqualsIgnoreCase(first.Word(), "Metasequoia") ||
      !EqualsIgnoreCase(first.Word(), "Document") || !first.AtEnd()) {
    return Fail("expected 'Metasequoia Document' on the first line");
  }
  if (!ReadLine(&text)) {
    return error_.empty() ? Fail("unexpected end of file (expected 'Format Text Ver 1.0')") : false;
  }
  LineScanner second(text);
  if (!EqualsIgnoreCase(second.Word(), "Format")) {
    return Fail("expected 'Format Text Ver 1.0' on the second line, found " + Quote(text));
  }
  const std::string_view format = second.Word();
  if (!EqualsIgnoreCase(format, "Text")) {
    return Fail("unsupported format " + Quote(format) + " (only 'Format Text' is read)");
  }
  if (!EqualsIgnoreCase(second.Word(), "Ver")) {
    return Fail("expected 'Ver' after 'Format Text', found " + Quote(second.UpcomingToken()));
  }
  const std::string_view version = second.UpcomingToken();
  if (!IsSupportedVersion(version)) {
    return Fail("unsupported version " + Quote(version) + " (expected Ver 1.0 to 1.2)");
  }
  second.MoveTo(version.data() + version.size());
  return ExpectLineEnd(second, "the version");
}

// The name is a copy: the line it came from is gone once the next is read.
bool ModelParser::SkipChunk(std::string name, std::uint64_t openedAt) {
  std::uint64_t depth = 1;
  std::string_view text;
  while (ReadLine(&text)) {
    LineScanner line(text);
    if (line.Peek() == '}') {
      if (--depth == 0) return true;
    } else if (LineOpensChunk(text)) {
      ++depth;
    }
  }
  return UnexpectedEnd(name, openedAt);
}

bool ModelParser::ParseMaterials(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "Material", &declared) || !ExpectOpenBrace(header, "Material")) {
    return false;
  }
  std::int64_t read = 0;
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("Material", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (LineOpensChunk(text)) {
      if (!SkipChunk(std::string(line.Word()), lineNumber_)) return false;
      continue;
    }
    if (read == declared) {
      return Fail("more materials than the " + std::to_string(declared) +
                  " declared (expected '}')");
    }
    if (!ParseMaterialLine(line)) return false;
    ++read;
  }
  if (read != declared) {
    return Fail("Material chunk holds " + std::to_string(read) + " materials, " +
                std::to_string(declared) + " declared");
  }
  if (model_->materials.size() > static_cast<std::size_t>(kMaxCount)) {
    return Fail("more than 2147483647 materials");
  }
  return true;
}

// "name" shader(3) col(r g b a) dif(d) amb(a) emi(e) spc(s) power(p) tex("file") ...
bool ModelParser::ParseMaterialLine(LineScanner& line) {
  ModelMaterial material;
  std::string_view name;
  if (!ReadQuoted(line, "a material name", &name)) return false;
  material.name = name;
  while (!line.AtEnd()) {
    const std::string_view attribute = line.Word();
    if (attribute.empty()) {
      return Fail("expected a material attribute such as col(...), found " +
                  Quote(line.UpcomingToken()));
    }
    if (!line.Consume('(')) return Fail("expected '(' after " + Quote(attribute));
    if (float* single = SingleValueAttribute(&material, attribute)) {
      if (!ReadFloat(line, "a material value", single)) return false;
    } else if (EqualsIgnoreCase(attribute, "col")) {
      for (float& channel : material.color) {
        if (!ReadFloat(line, "a colour channel", &channel)) return false;
      }
    } else if (std::string* image = ImageAttribute(&material, attribute)) {
      std::string_view file;
      if (!ReadQuoted(line, "an image file name", &file)) return false;
      *image = file;
    } else {
      if (!SkipAttribute(line, attribute)) return false;
      continue;
    }
    if (!ExpectClosingParenthesis(line, attribute)) return false;
  }
  model_->materials.push_back(std::move(material));
  return true;
}

bool ModelParser::ParseObjectSetting(std::string_view key, LineScanner& line,
                                     ObjectSettings* settings, bool* known) {
  *known = true;
  std::int64_t integer = 0;
  if (EqualsIgnoreCase(key, "visible")) {
    if (!ReadInteger(line, "a visible flag", &integer)) return false;
    settings->visible = integer != 0;
  } else if (EqualsIgnoreCase(key, "shading")) {
    if (!ReadInteger(line, "a shading mode", &integer)) return false;
    settings->smooth = integer != 0;
  } else if (EqualsIgnoreCase(key, "facet")) {
    if (!ReadFloat(line, "a smoothing angle", &settings->facetDegrees)) return false;
  } else if (EqualsIgnoreCase(key, "mirror")) {
    if (!ReadInteger(line, "a mirror mode", &settings->mirror)) return false;
  } else if (EqualsIgnoreCase(key, "mirror_axis")) {
    if (!ReadInteger(line, "mirror axis bits", &settings->mirrorAxis)) return false;
    settings->mirrorAxisGiven = true;
  } else if (EqualsIgnoreCase(key, "mirror_dis")) {
    // How far from the plane the modeller joins the halves. Checked, not
    // used: the halves here share the vertices that lie on the plane.
    float distance = 0.0f;
    if (!ReadFloat(line, "a mirror distance", &distance)) return false;
  } else {
    *known = false;
    return true;
  }
  return ExpectLineEnd(line, Quote(key));
}

bool ModelParser::ParseObject(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::string_view name;
  if (!ReadQuoted(header, "an object name", &name) || !ExpectOpenBrace(header, "Object")) {
    return false;
  }
  ModelObject object;
  object.name = name;  // before the lines after it replace the header's
  ObjectSettings settings;
  positions_.clear();
  faces_.clear();
  corners_.clear();
  objectFaces_ = objectTriangles_ = objectLines_ = 0;
  bool haveVertices = false;
  bool haveFaces = false;

  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("Object", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    const std::string_view key = line.Word();
    if (EqualsIgnoreCase(key, "vertex")) {
      if (haveVertices) return Fail("second vertex chunk in one object");
      if (!ParseVertices(line)) return false;
      haveVertices = true;
    } else if (EqualsIgnoreCase(key, "face")) {
      if (haveFaces) return Fail("second face chunk in one object");
      if (!ParseFaces(line)) return false;
      haveFaces = true;
    } else {
      bool known = false;
      if (!ParseObjectSetting(key, line, &settings, &known)) return false;
      // Other settings (scale, color, patch ...) take one line; chunks such
      // as vertexattr or BVertex are skipped whole.
      if (!known && LineOpensChunk(text) &&
          !SkipChunk(std::string(key.empty() ? "unnamed" : key), lineNumber_)) {
        return false;
      }
    }
  }
  if (objectTriangles_ > kMaxCount) return Fail("object holds more than 2147483647 triangles");

  object.visible = settings.visible;
  if (settings.mirror != 0) {
    object.mirrorAxes = settings.mirrorAxisGiven ? static_cast<int>(settings.mirrorAxis & 7) : 1;
  }
  object.vertices = static_cast<int>(positions_.size());
  object.faces = static_cast<int>(objectFaces_);
  object.triangles = static_cast<int>(objectTriangles_);
  object.lines = static_cast<int>(objectLines_);

  if (object.visible) {
    ObjectGeometry geometry;
    geometry.positions = positions_;
    geometry.faces = faces_;
    geometry.corners = corners_;
    geometry.smooth = settings.smooth;
    geometry.facetDegrees = settings.facetDegrees;
    geometry.mirrorAxes = object.mirrorAxes;
    geometry.textBytesRead = source_->ReturnedBytes();
    geometry.textBytes = source_->TotalBytes().value_or(0);
    std::uint64_t drawn = 0;
    std::string cause;
    if (!builder_.AddObject(geometry, &drawn, &cause)) return FailAtLine(openedAt, cause);
    if (drawn > static_cast<std::uint64_t>(kMaxCount)) {
      return FailAtLine(openedAt, "object draws more than 2147483647 triangles");
    }
    object.drawnTriangles = static_cast<int>(drawn);
    totalDrawnTriangles_ += drawn;
  }
  totalVertices_ += object.vertices;
  totalFaces_ += object.faces;
  totalTriangles_ += object.triangles;
  totalLines_ += object.lines;
  model_->objects.push_back(std::move(object));
  return true;
}

bool ModelParser::ParseVertices(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "vertex", &declared) || !ExpectOpenBrace(header, "vertex")) return false;
  positions_.reserve(
      std::min(static_cast<std::size_t>(declared), RemainingBytes() / kShortestVertexLine));
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("vertex", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (positions_.size() == static_cast<std::size_t>(declared)) {
      return Fail("more vertices than the " + std::to_string(declared) +
                  " declared (expected '}')");
    }
    std::array<float, 3> position;
    if (!ReadPlainVertexLine(line, &position)) {
      for (float& coordinate : position) {
        if (!ReadFloat(line, "a vertex coordinate", &coordinate)) return false;
      }
      if (!ExpectLineEnd(line, "three vertex coordinates")) return false;
    }
    positions_.push_back(position);
  }
  if (positions_.size() != static_cast<std::size_t>(declared)) {
    return Fail("vertex chunk holds " + std::to_string(positions_.size()) + " vertices, " +
                std::to_string(declared) + " declared");
  }
  return true;
}

bool ModelParser::ParseFaces(LineScanner& header) {
  const std::uint64_t openedAt = lineNumber_;
  std::int64_t declared = 0;
  if (!ReadCount(header, "face", &declared) || !ExpectOpenBrace(header, "face")) return false;
  faces_.reserve(
      std::min(static_cast<std::size_t>(declared), RemainingBytes() / kShortestFaceLine));
  // Mostly quads; each point takes at least two bytes.
  const std::size_t corners =
      std::min(static_cast<std::size_t>(declared) * 4, RemainingBytes() / 2);
  ReserveOnHugePages(&corners_, corners);
  std::string_view text;
  for (;;) {
    if (!ReadLine(&text)) return UnexpectedEnd("face", openedAt);
    LineScanner line(text);
    if (line.AtEnd()) continue;
    if (line.Peek() == '}') break;
    if (objectFaces_ == declared) {
      return Fail("more faces than the " + std::to_string(declared) + " declared (expected '}')");
    }
    if (!ReadPlainFaceLine(line) && !ParseFaceLine(line)) return false;
    ++objectFaces_;
  }
  if (objectFaces_ != declared) {
    return Fail("face chunk holds " + std::to_string(objectFaces_) + " faces, " +
                std::to_string(declared) + " declared");
  }
  return true;
}

bool ModelParser::CheckTotals() {
  const std::uint64_t drawn = totalDrawnTriangles_;
  if (totalVertices_ > kMaxCount || totalFaces_ > kMaxCount || totalTriangles_ > kMaxCount ||
      totalLines_ > kMaxCount || drawn > static_cast<std::uint64_t>(kMaxCount) ||
      model_->objects.size() > static_cast<std::size_t>(kMaxCount)) {
    return Fail("model too large: a count exceeds 2147483647");
  }
  ModelCounts& counts = model_->counts;
  counts.objects = static_cast<int>(model_->objects.size());
  counts.visibleObjects =
      static_cast<int>(std::count_if(model_->objects.begin(), model_->objects.end(),
                                     [](const ModelObject& object) { return object.visible; }));
  counts.materials = static_cast<int>(model_->materials.size());
  counts.vertices = static_cast<int>(totalVertices_);
  counts.faces = static_cast<int>(totalFaces_);
  counts.triangles = static_cast<int>(totalTriangles_);
  counts.lines = static_cast<int>(totalLines_);
  counts.drawnTriangles = static_cast<int>(drawn);
  return true;
}

}  // namespace shadekit::mqo

namespace shadekit {
namespace {

using mqo::kMaxModelFileBytes;
using mqo::kNoModelCause;
using mqo::kNulByteCause;
using mqo::LineSource;
using mqo::LocatedError;
using mqo::ModelParser;

// Parses what `source` holds into a model that is there; on failure sets
// error and empties the model.
bool ParseLines(LineSource* source, std::string_view fileName, Model* model, std::string* error) {
  try {
    ModelParser parser(source, fileName, model);
    if (parser.Parse()) return true;
    *error = parser.error();
  } catch (const std::exception& exception) {
    // Allocation failures are the only throws on this path.
    *error = LocatedError(fileName, 1, std::string("cannot load: ") + exception.what());
  }
  *model = Model{};
  return false;
}

}  // namespace

bool ParseModel(std::string_view text, std::string_view fileName, Model* model,
                std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  error->clear();
  if (!model) {
    *error = LocatedError(fileName, 1, kNoModelCause);
    return false;
  }
  LineSource source(text);
  return ParseLines(&source, fileName, model, error);
}

bool LoadModelFile(const std::string& path, Model* model, std::string* error) {
  std::string unused;
  if (!error) error = &unused;
  try {
    ReadableFile file;
    std::string cause;
    if (!OpenReadableFile(path, kMaxModelFileBytes, &file, &cause)) {
      *error = path + ": " + cause;
      if (model) *model = Model{};
      return false;
    }
    LineSource source(file.file.get(), file.size);
    // As if the whole file were read first: a read error, then a missing
    // model, then a NUL byte anywhere come before what the parse found.
    error->clear();
    const bool parsed = model && ParseLines(&source, path, model, error);
    source.Drain();
    if (source.ReadFailed()) {
      *error = path + ": " +
               FileErrorCause("cannot read",
                              std::error_code(source.ReadError(), std::generic_category()));
    } else if (!model) {
      *error = LocatedError(path, 1, kNoModelCause);
    } else if (source.NulByteLine() != 0) {
      *error = LocatedError(path, source.NulByteLine(), kNulByteCause);
    } else {
      return parsed;
    }
    if (model) *model = Model{};
    return false;
  } catch (const std::exception& exception) {
    *error = path + ": cannot load: " + exception.what();
    return false;
  }
}

}  // namespace shadekit
