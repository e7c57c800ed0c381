// asset-info FILE: prints one JSON object with what the library makes of a
// Metasequoia model or a compiled shader, loaded the way the library loads
// it. A file the library would refuse gives exit status 1 and, on stderr, the
// line the library reports for it.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "diagnostics.h"
#include "model.h"
#include "model_images.h"
#include "shader_bytecode.h"

namespace {

enum class AssetType { Model, VertexShader, PixelShader };

// The highest version the library runs.
constexpr int kMaxShaderVersion = 300;
constexpr std::string_view kModelHeader = "Metasequoia Document";

// Length of the well-formed UTF-8 sequence at the start of text, 0 if none.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // overlong
    if (lead == 0xED) secondMax = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // overlong
    if (lead == 0xF4) secondMax = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < secondMin || byte(1) > secondMax) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if (byte(index) < 0x80 || byte(index) > 0xBF) return 0;
  }
  return length;
}

// Appends text as a JSON string. Bytes that are not UTF-8 (a Shift-JIS file
// name, say) become U+FFFD so that the output stays valid JSON.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const unsigned char character = static_cast<unsigned char>(text[0]);
    std::size_t consumed = 1;
    switch (character) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (character < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", character);
          out += escape;
        } else if (const std::size_t length = Utf8SequenceLength(text); length > 0) {
          out.append(text.substr(0, length));
          consumed = length;
        } else {
          out += "\\ufffd";
        }
    }
    text.remove_prefix(consumed);
  }
  out += '"';
}

void AppendNumber(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void AppendVector(std::string& out, const std::array<float, 3>& vector) {
  out += '[';
  for (std::size_t index = 0; index < vector.size(); ++index) {
    if (index > 0) out += ',';
    AppendNumber(out, vector[index]);
  }
  out += ']';
}

// Writes "key": before a value; the first key of an object has no comma.
void AppendKey(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  AppendJsonString(out, key);
  out += ':';
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  AppendJsonString(out, value);
}

void AppendField(std::string& out, std::string_view key, int value) {
  AppendKey(out, key);
  out += std::to_string(value);
}

bool HasExtension(const std::string& path, std::string_view extension) {
  std::string actual = std::filesystem::path(path).extension().string();
  for (char& character : actual) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return actual == extension;
}

// By extension first, as the demo names its files; otherwise by the first
// bytes. False with a cause when it is neither.
bool DetectAssetType(const std::string& path, AssetType* type, std::string* cause) {
  if (HasExtension(path, ".mqo")) {
    *type = AssetType::Model;
    return true;
  }
  if (HasExtension(path, ".vso") || HasExtension(path, ".pso")) {
    *type = HasExtension(path, ".vso") ? AssetType::VertexShader : AssetType::PixelShader;
    return true;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    *cause = std::filesystem::exists(path, error)
                 ? "cannot read: not a regular file"
                 : platform::FileErrorCause("cannot open", std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  std::ifstream stream(path, std::ios::binary);
  std::string start(kModelHeader.size(), '\0');
  stream.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(stream.gcount()));
  if (start == kModelHeader) {
    *type = AssetType::Model;
    return true;
  }
  platform::ShaderKind kind;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(start.data()),
                                            start.size());
  if (platform::DetectShaderKind(bytes, &kind)) {
    *type = kind == platform::ShaderKind::Vertex ? AssetType::VertexShader : AssetType::PixelShader;
    return true;
  }
  *cause = "neither a Metasequoia model nor Direct3D 9 shader bytecode";
  return false;
}

// "material_images": per material, each image it names: the name as
// written, the file it was found as (or null), its size and channels as
// decoded (0 when not), and why it cannot be used (or null).
void AppendMaterialImages(const platform::Model& model, const std::string& path, std::string& out) {
  auto materials = platform::FindMaterialImages(model, path);
  platform::ImageFileReader reader;
  AppendKey(out, "material_images");
  out += '[';
  for (std::size_t index = 0; index < materials.size(); ++index) {
    if (index > 0) out += ',';
    out += '{';
    AppendField(out, "material", model.materials[index].name);
    AppendKey(out, "images");
    out += '[';
    for (platform::MaterialImage& image : materials[index]) {
      reader.Read(&image);
      if (out.back() != '[') out += ',';
      out += '{';
      AppendField(out, "role", platform::ImageRoleName(image.role));
      AppendField(out, "name", image.written);
      AppendKey(out, "file");
      if (image.file.empty()) {
        out += "null";
      } else {
        AppendJsonString(out, platform::PathText(image.file));
      }
      AppendField(out, "width", image.width);
      AppendField(out, "height", image.height);
      AppendField(out, "channels", image.channels);
      AppendKey(out, "error");
      if (image.error.empty()) {
        out += "null";
      } else {
        AppendJsonString(out, image.error);
      }
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}

bool DescribeModel(const std::string& path, std::string& out) {
  platform::Model model;
  std::string error;
  if (!platform::LoadModelFile(path, &model, &error)) {
    platform::ReportFailure("LoadModel", error);
    return false;
  }
  const platform::ModelCounts& counts = model.counts;
  AppendField(out, "type", "model");
  AppendField(out, "objects", counts.objects);
  AppendField(out, "visible_objects", counts.visibleObjects);
  AppendField(out, "materials", counts.materials);
  AppendField(out, "vertices", counts.vertices);
  AppendField(out, "faces", counts.faces);
  AppendField(out, "triangles", counts.triangles);
  AppendField(out, "lines", counts.lines);
  AppendField(out, "drawn_triangles", counts.drawnTriangles);
  AppendKey(out, "bounds");
  out += '{';
  AppendKey(out, "min");
  AppendVector(out, model.boundsMin);
  AppendKey(out, "max");
  AppendVector(out, model.boundsMax);
  out += '}';
  AppendMaterialImages(model, path, out);
  return true;
}

bool DescribeShader(const std::string& path, platform::ShaderKind kind, std::string& out) {
  const bool vertex = kind == platform::ShaderKind::Vertex;
  const char* operation = vertex ? "LoadVertexShader" : "LoadPixelShader";
  std::vector<std::uint8_t> bytes;
  platform::ShaderInfo info;
  std::string error;
  if (!platform::LoadShaderFile(path, kind, kMaxShaderVersion, &bytes, &info, &error)) {
    platform::ReportFailure(operation, error);
    return false;
  }
  std::string source;
  if (!platform::TranslateShader(bytes, "glsl120", &source, &error)) {
    platform::ReportFailure(operation, path + ": " + error);
    return false;
  }
  AppendField(out, "type", "shader");
  AppendField(out, "kind", vertex ? "vertex" : "pixel");
  AppendField(out, "version",
              std::string(vertex ? "vs_" : "ps_") + std::to_string(info.version / 100) + "_0");
  AppendField(out, "instructions", info.instructionCount);
  AppendField(out, "source", source);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: asset-info FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  AssetType type;
  std::string cause;
  if (!DetectAssetType(path, &type, &cause)) {
    std::fprintf(stderr, "asset-info: %s: %s\n", path.c_str(), cause.c_str());
    return 1;
  }
  std::string out = "{";
  AppendField(out, "file", path);
  const bool described =
      type == AssetType::Model
          ? DescribeModel(path, out)
          : DescribeShader(path,
                           type == AssetType::VertexShader ? platform::ShaderKind::Vertex
                                                           : platform::ShaderKind::Pixel,
                           out);
  if (!described) return 1;
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
