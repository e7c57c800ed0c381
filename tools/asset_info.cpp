// asset-info [--pretty] FILE: prints one JSON object with what the library
// makes of a Metasequoia model or a compiled shader, loaded and checked the
// way the library loads it. A file the library would refuse gives exit status
// 1 and, on stderr, the line the library reports for it. --pretty indents the
// object over several lines.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/diagnostics.h"
#include "base/file_io.h"
#include "model/model.h"
#include "model/model_images.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_registers.h"
#include "text/text.h"

namespace {

enum class AssetType { Model, VertexShader, PixelShader };

// The highest version the library runs.
constexpr int kMaxShaderVersion = 300;
constexpr std::string_view kModelHeader = "Metasequoia Document";

// JSON objects keep their keys in the order written, and numbers are floats
// as the model holds them, printed as the shortest text that reads back as
// the same float.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

Json Vector(const std::array<float, 3>& vector) {
  return Json::array({vector[0], vector[1], vector[2]});
}

// A string that is empty means "none": null in the output.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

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
  shadekit::ReadableFile file;
  if (!shadekit::OpenReadableFile(path, UINT64_MAX, &file, cause)) return false;
  std::string start(kModelHeader.size(), '\0');
  start.resize(std::fread(start.data(), 1, start.size(), file.file.get()));
  if (start == kModelHeader) {
    *type = AssetType::Model;
    return true;
  }
  shadekit::ShaderKind kind;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(start.data()),
                                            start.size());
  if (shadekit::DetectShaderKind(bytes, &kind)) {
    *type = kind == shadekit::ShaderKind::Vertex ? AssetType::VertexShader : AssetType::PixelShader;
    return true;
  }
  *cause = "neither a Metasequoia model nor Direct3D 9 shader bytecode";
  return false;
}

// Per material, each image it names: the name as written, the file it was
// found as (or null), its size and channels as decoded (0 when not), and why
// it cannot be used (or null).
Json MaterialImages(const shadekit::Model& model, const std::string& path) {
  auto materials = shadekit::FindMaterialImages(model, path);
  shadekit::ImageFileReader reader;
  Json list = Json::array();
  for (std::size_t index = 0; index < materials.size(); ++index) {
    Json images = Json::array();
    for (shadekit::MaterialImage& image : materials[index]) {
      reader.Read(&image);
      images.push_back({{"role", shadekit::ImageRoleName(image.role)},
                        {"name", shadekit::ModelTextUtf8(image.written, image.encoding)},
                        {"file", TextOrNull(shadekit::PathText(image.file))},
                        {"width", image.width},
                        {"height", image.height},
                        {"channels", image.channels},
                        {"error", TextOrNull(image.error)}});
    }
    list.push_back(
        {{"material", shadekit::ModelTextUtf8(model.materials[index].name, model.textEncoding)},
         {"images", std::move(images)}});
  }
  return list;
}

bool DescribeModel(const std::string& path, Json& out) {
  shadekit::Model model;
  std::string error;
  if (!shadekit::LoadModelFile(path, &model, &error)) {
    shadekit::ReportFailure("LoadModel", error);
    return false;
  }
  const shadekit::ModelCounts& counts = model.counts;
  out["type"] = "model";
  out["objects"] = counts.objects;
  out["visible_objects"] = counts.visibleObjects;
  out["materials"] = counts.materials;
  out["vertices"] = counts.vertices;
  out["faces"] = counts.faces;
  out["triangles"] = counts.triangles;
  out["lines"] = counts.lines;
  out["drawn_triangles"] = counts.drawnTriangles;
  out["bounds"] = {{"min", Vector(model.boundsMin)}, {"max", Vector(model.boundsMax)}};
  out["material_images"] = MaterialImages(model, path);
  return true;
}

std::string RegisterText(int number) { return "c" + std::to_string(number); }

// "c4" or "c4-c7".
std::string RangeText(int first, int last) {
  return first == last ? RegisterText(first) : RegisterText(first) + "-" + RegisterText(last);
}

// The constant registers the shader reads from outside itself, split into
// the library's (by the names shader-assembler gives them, a block of
// registers as one entry) and the program's own, and those it defines.
Json ConstantRegisters(std::span<const std::uint8_t> bytes, shadekit::ShaderKind kind) {
  namespace registers = shadekit::registers;
  const shadekit::ConstantRegisterUse use = shadekit::ConstantRegistersRead(bytes);
  const int libraryEnd = kind == shadekit::ShaderKind::Vertex ? registers::kVertexLibraryRegisters
                                                              : registers::kPixelLibraryRegisters;
  std::vector<registers::RegisterName> names = registers::RegisterNames(kind);
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  // The name whose block holds the register: a block runs to the next name,
  // at most the four rows of a matrix.
  const auto nameOf = [&](int number) -> const registers::RegisterName* {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int end = i + 1 < names.size() ? names[i + 1].number : names[i].number + 1;
      if (number >= names[i].number && number < std::min(end, names[i].number + 4))
        return &names[i];
    }
    return nullptr;
  };
  Json library = Json::array(), program = Json::array(), defined = Json::array();
  const auto isDefined = [&](int number) {
    return std::binary_search(use.defined.begin(), use.defined.end(), number);
  };
  for (std::size_t i = 0; i < use.read.size(); ++i) {
    const int number = use.read[i];
    if (isDefined(number)) continue;
    if (number >= libraryEnd) {
      program.push_back(RegisterText(number));
      continue;
    }
    const registers::RegisterName* name = nameOf(number);
    // Registers of one block read together are one entry.
    int last = number;
    while (i + 1 < use.read.size() && use.read[i + 1] == last + 1 && !isDefined(use.read[i + 1]) &&
           name && nameOf(use.read[i + 1]) == name) {
      last = use.read[++i];
    }
    library.push_back(
        {{"registers", RangeText(number, last)}, {"name", name ? Json(name->name) : Json()}});
  }
  for (int number : use.defined) defined.push_back(RegisterText(number));
  return {{"library", std::move(library)},
          {"program", std::move(program)},
          {"defined", std::move(defined)}};
}

// The shader's constant table, in its order: each uniform by name with its
// registers ("c4-c7", "s0"); empty when it carries none.
Json ConstantTable(std::span<const std::uint8_t> bytes, const std::string& path, bool* ok) {
  std::vector<shadekit::ShaderConstantSymbol> symbols;
  std::string error;
  *ok = shadekit::ReadConstantTable(bytes, &symbols, &error);
  if (!*ok) shadekit::ReportFailure("asset-info", path + ": " + error);
  Json table = Json::array();
  for (const auto& symbol : symbols) {
    std::string registers = symbol.registerSet + std::to_string(symbol.registerIndex);
    if (symbol.registerCount > 1) {
      registers += "-" + std::string(1, symbol.registerSet) +
                   std::to_string(symbol.registerIndex + symbol.registerCount - 1);
    }
    table.push_back({{"registers", registers}, {"name", symbol.name}});
  }
  return table;
}

bool DescribeShader(const std::string& path, shadekit::ShaderKind kind, Json& out) {
  const bool vertex = kind == shadekit::ShaderKind::Vertex;
  const char* operation = vertex ? "LoadVertexShader" : "LoadPixelShader";
  std::vector<std::uint8_t> bytes;
  shadekit::ShaderInfo info;
  std::string error;
  if (!shadekit::LoadShaderFile(path, kind, kMaxShaderVersion, &bytes, &info, &error)) {
    shadekit::ReportFailure(operation, error);
    return false;
  }
  std::string source;
  if (!shadekit::TranslateShader(bytes, "glsl120", &source, &error)) {
    shadekit::ReportFailure(operation, path + ": " + error);
    return false;
  }
  out["type"] = "shader";
  out["kind"] = vertex ? "vertex" : "pixel";
  out["version"] = std::string(vertex ? "vs_" : "ps_") + std::to_string(info.version / 100) + "_0";
  out["instructions"] = info.instructionCount;
  out["constants"] = ConstantRegisters(bytes, kind);
  bool tableRead = false;
  out["constant_table"] = ConstantTable(bytes, path, &tableRead);
  if (!tableRead) return false;
  out["source"] = source;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pretty = argc == 3 && std::string_view(argv[1]) == "--pretty";
  if (argc != 2 + (pretty ? 1 : 0) || std::string_view(argv[argc - 1]).starts_with("--")) {
    std::fprintf(stderr, "usage: asset-info [--pretty] FILE\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  AssetType type;
  std::string cause;
  if (!DetectAssetType(path, &type, &cause)) {
    std::fprintf(stderr, "asset-info: %s: %s\n", path.c_str(), cause.c_str());
    return 1;
  }
  Json out = {{"file", path}};
  const bool described =
      type == AssetType::Model
          ? DescribeModel(path, out)
          : DescribeShader(path,
                           type == AssetType::VertexShader ? shadekit::ShaderKind::Vertex
                                                           : shadekit::ShaderKind::Pixel,
                           out);
  if (!described) return 1;
  // One line unless asked otherwise. Bytes that are not UTF-8 (a Shift-JIS
  // file name, say) become U+FFFD, so that the output stays valid JSON;
  // infinities and NaN, which JSON lacks, become null.
  const std::string text =
      out.dump(pretty ? 2 : -1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
