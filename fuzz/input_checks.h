// What must hold for any input, however hostile, to the parts of the core
// that read files and strings: the model loader, the shader bytecode check
// and translation, text decoding and rasterisation, and the texture path of
// images (decoding, alpha plane, fitting and mipmaps). The fuzzers run every
// generated input through these, and the regression test runs every saved
// input through the same functions, so both test one thing.
//
// Each check returns an empty string when every property held, else the
// first one broken. Crashes, leaks and sanitizer reports are caught by the
// sanitizers around them, not here.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <bit>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "image/png_file.h"
#include "image/texture_image.h"
#include "model/model.h"
#include "model/model_images.h"
#include "shader/shader_assembly.h"
#include "shader/shader_bytecode.h"
#include "shader/shader_preshader.h"
#include "text/text.h"

namespace input_checks {

inline constexpr std::string_view kModelFileName = "input.mqo";

// "FILE:LINE: cause" on one line.
inline bool IsLocatedError(std::string_view error, std::string_view fileName) {
  if (!error.starts_with(fileName) || error.size() <= fileName.size() ||
      error[fileName.size()] != ':') {
    return false;
  }
  std::size_t at = fileName.size() + 1;
  const std::size_t digitsStart = at;
  while (at < error.size() && error[at] >= '0' && error[at] <= '9') ++at;
  return at > digitsStart && error.substr(at).starts_with(": ") && error.size() > at + 2 &&
         error.find('\n') == std::string_view::npos;
}

inline bool IsFinite(std::span<const float> values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// A parsed model must be drawable as it stands: every index names a vertex,
// the parts tile the index list, the counts agree with the mesh, and every
// number is finite with unit normals.
inline std::string CheckParsedModel(const shadekit::Model& model) {
  if (model.indices.size() % 3 != 0) return "index count is not a multiple of 3";
  for (const std::uint32_t index : model.indices) {
    if (index >= model.vertices.size()) return "an index names no vertex";
  }
  std::uint64_t next = 0;
  for (const shadekit::MeshPart& part : model.parts) {
    if (part.firstIndex != next || part.indexCount == 0 || part.indexCount % 3 != 0) {
      return "parts do not tile the index list";
    }
    if (part.material < -1 || part.material >= static_cast<int>(model.materials.size())) {
      return "a part names no material";
    }
    next += part.indexCount;
  }
  if (next != model.indices.size()) return "parts do not cover the index list";
  if (static_cast<std::uint64_t>(model.counts.drawnTriangles) * 3 != model.indices.size()) {
    return "drawn triangle count disagrees with the index list";
  }
  shadekit::ModelCounts sums;
  for (const shadekit::ModelObject& object : model.objects) {
    if (object.mirrorAxes < 0 || object.mirrorAxes > 7) return "mirror axes beyond X, Y and Z";
    // Each combination of the mirrored axes draws one copy.
    const int copies = 1 << std::popcount(static_cast<unsigned>(object.mirrorAxes));
    const std::int64_t drawn = object.visible ? std::int64_t{object.triangles} * copies : 0;
    if (object.drawnTriangles != drawn)
      return "an object's drawn triangles are not its triangles times its copies";
    sums.objects += 1;
    sums.visibleObjects += object.visible ? 1 : 0;
    sums.vertices += object.vertices;
    sums.faces += object.faces;
    sums.triangles += object.triangles;
    sums.lines += object.lines;
    sums.drawnTriangles += object.drawnTriangles;
  }
  sums.materials = static_cast<int>(model.materials.size());
  const shadekit::ModelCounts& counts = model.counts;
  if (counts.objects != sums.objects || counts.visibleObjects != sums.visibleObjects ||
      counts.materials != sums.materials || counts.vertices != sums.vertices ||
      counts.faces != sums.faces || counts.triangles != sums.triangles ||
      counts.lines != sums.lines || counts.drawnTriangles != sums.drawnTriangles) {
    return "the model's counts are not the sums of its objects'";
  }
  std::array<float, 3> low = model.boundsMin;
  std::array<float, 3> high = model.boundsMax;
  if (!model.vertices.empty()) low = high = model.vertices.front().position;
  for (const shadekit::MeshVertex& vertex : model.vertices) {
    if (!IsFinite(vertex.position) || !IsFinite(vertex.normal) || !IsFinite(vertex.uv) ||
        !IsFinite(vertex.color)) {
      return "a vertex holds a number that is not finite";
    }
    const float length =
        std::sqrt(vertex.normal[0] * vertex.normal[0] + vertex.normal[1] * vertex.normal[1] +
                  vertex.normal[2] * vertex.normal[2]);
    if (std::fabs(length - 1.0f) > 1e-3f) return "a vertex normal is not of unit length";
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = std::min(low[axis], vertex.position[axis]);
      high[axis] = std::max(high[axis], vertex.position[axis]);
    }
  }
  if (low != model.boundsMin || high != model.boundsMax)
    return "bounds are not the vertices' bounds";
  return "";
}

// ParseModel either succeeds with a drawable model or fails with a located
// one-line error and leaves the model empty.
inline std::string CheckModelInput(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  shadekit::Model model;
  std::string error;
  if (shadekit::ParseModel(text, kModelFileName, &model, &error)) {
    if (!error.empty()) return "success with an error message: " + error;
    return CheckParsedModel(model);
  }
  if (!IsLocatedError(error, kModelFileName))
    return "failure without a 'FILE:LINE: cause' error: " + error;
  if (!model.objects.empty() || !model.materials.empty() || !model.vertices.empty() ||
      !model.indices.empty() || !model.parts.empty()) {
    return "failure left a partial model behind";
  }
  return "";
}

// A copy of some bytes that ends where an inaccessible page begins: a read
// past the end by code the sanitizers do not see into (MojoShader is a
// system library) faults at once instead of reading what lies beyond.
class GuardedCopy {
 public:
  explicit GuardedCopy(std::span<const std::uint8_t> bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t dataPages = (bytes.size() + page - 1) / page;
    mappedBytes_ = (dataPages + 1) * page;
    void* mapped =
        mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    mapped_ = static_cast<std::uint8_t*>(mapped);
    std::uint8_t* guard = mapped_ + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) return;
    if (!bytes.empty()) std::memcpy(guard - bytes.size(), bytes.data(), bytes.size());
    data_ = {guard - bytes.size(), bytes.size()};
  }
  ~GuardedCopy() {
    if (mapped_) munmap(mapped_, mappedBytes_);
  }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;

  bool Made() const { return data_.data() != nullptr; }
  std::span<const std::uint8_t> Bytes() const { return data_; }

 private:
  std::uint8_t* mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
  std::span<const std::uint8_t> data_;
};

// The load-time check accepts at most the one kind the first token names,
// with a version it can report; what it accepts, the translator turns into
// source or refuses with a cause, reading nothing past the bytes.
inline std::string CheckShaderInput(std::span<const std::uint8_t> bytes) {
  constexpr int kMaxVersion = 300;
  int accepted = 0;
  for (const shadekit::ShaderKind kind :
       {shadekit::ShaderKind::Vertex, shadekit::ShaderKind::Pixel}) {
    shadekit::ShaderInfo info;
    std::string error;
    if (!shadekit::CheckShaderBytecode(bytes, kind, kMaxVersion, &info, &error)) {
      if (error.empty() || error.find('\n') != std::string::npos) {
        return "refusal without a one-line cause";
      }
      continue;
    }
    ++accepted;
    if (info.kind != kind || (info.version != 200 && info.version != 300) ||
        info.instructionCount < 0) {
      return "accepted with wrong information";
    }
    const GuardedCopy guarded(bytes);
    if (!guarded.Made()) return "no guarded copy could be made";
    // The profiles the SDL2 + OpenGL driver can be asked for, but glspirv:
    // MojoShader's glspirv profile stops the program on many inputs (an
    // assertion on its output stack, on a register it has no id for) and
    // leaks on those it refuses, so it would find nothing else.
    for (const char* profile : {"glsl120", "glsl", "arb1"}) {
      std::string source;
      if (shadekit::TranslateShader(guarded.Bytes(), profile, &source, &error)) {
        if (source.empty()) return std::string(profile) + " translation succeeded with no source";
      } else if (error.empty()) {
        return std::string(profile) + " translation failed without a cause";
      }
    }
    // The constant table, which every loaded shader's is read for its
    // names: read whole, or refused with a one-line cause.
    std::vector<shadekit::ShaderConstantSymbol> symbols;
    if (shadekit::ReadConstantTable(guarded.Bytes(), &symbols, &error)) {
      for (const shadekit::ShaderConstantSymbol& symbol : symbols) {
        if (std::string_view("bics").find(symbol.registerSet) == std::string_view::npos)
          return "a constant table entry in no register set";
      }
    } else if (error.empty() || error.find('\n') != std::string::npos || !symbols.empty()) {
      return "a constant table refused without a one-line cause, or half read";
    }
    // The GL driver hands the translator the shader with its work on
    // constants lifted out: what translates must still translate.
    std::vector<std::uint8_t> lifted;
    shadekit::Preshader preshader;
    if (shadekit::LiftConstantWork(bytes, 256, &lifted, &preshader)) {
      const GuardedCopy guardedLifted(lifted);
      if (!guardedLifted.Made()) return "no guarded copy could be made";
      std::string source;
      const bool translated =
          shadekit::TranslateShader(guarded.Bytes(), "glsl120", &source, &error);
      if (translated &&
          !shadekit::TranslateShader(guardedLifted.Bytes(), "glsl120", &source, &error)) {
        return "the shader with its constant work lifted does not translate: " + error;
      }
      std::vector<std::array<float, 4>> constants(256);
      preshader.Run(constants);
    }
  }
  if (accepted > 1) return "accepted as both a vertex and a pixel shader";
  return "";
}

// Assembly text either assembles to bytecode the load-time check accepts,
// or is refused with errors, each a one-line message on a line of the text.
inline std::string CheckAssemblyInput(std::span<const std::uint8_t> bytes) {
  const std::string source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::uint8_t> bytecode;
  std::vector<shadekit::AssemblyError> errors;
  if (shadekit::AssembleShader("input.vsa", source, &bytecode, &errors)) {
    if (!errors.empty()) return "success with errors";
    shadekit::ShaderKind kind;
    std::string error;
    if (!shadekit::DetectShaderKind(bytecode, &kind) ||
        !shadekit::CheckShaderBytecode(bytecode, kind, 300, nullptr, &error)) {
      return "assembled bytecode that the load-time check refuses: " + error;
    }
    return "";
  }
  if (errors.empty()) return "failure without an error";
  const auto lines = 1 + std::count(source.begin(), source.end(), '\n');
  for (const shadekit::AssemblyError& error : errors) {
    if (error.line < 1 || error.line > lines) return "an error on no line of the text";
    if (error.message.empty() || error.message.find('\n') != std::string::npos)
      return "an error without a one-line message";
  }
  return "";
}

// UTF-8 decoding yields code points only, no more of them than bytes, and
// where it replaced nothing, exactly the text: encoded again, the bytes.
inline std::string CheckUtf8Input(std::span<const std::uint8_t> bytes) {
  const std::u32string text =
      shadekit::DecodeUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (text.size() > bytes.size()) return "more code points than bytes";
  std::string encoded;
  bool replaced = false;
  for (const char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return "a value that is no code point";
    replaced = replaced || c == 0xFFFD;
    if (c < 0x80) {
      encoded += static_cast<char>(c);
    } else if (c < 0x800) {
      encoded += static_cast<char>(0xC0 | (c >> 6));
      encoded += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      encoded += static_cast<char>(0xE0 | (c >> 12));
      encoded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      encoded += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      encoded += static_cast<char>(0xF0 | (c >> 18));
      encoded += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      encoded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      encoded += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (!replaced &&
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != encoded) {
    return "decoded without a replacement but not to the text";
  }
  return "";
}

// The environment settings, up to one value each in this order, NUL apart;
// a setting with no value is unset.
inline constexpr const char* kSettingNames[] = {"SHADEKIT_MAX_SHADER_VERSION", "SHADEKIT_VSYNC",
                                                "SHADEKIT_CAPTURE_DIR", "SHADEKIT_CAPTURE_FRAMES",
                                                "SHADEKIT_SHADER_PROFILE"};

// Whatever the values, the settings read are sound: a real shader version,
// frame numbers from 1 in order, and the parsers agree with what they read.
inline std::string CheckSettingsInput(std::span<const std::uint8_t> bytes) {
  const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> values;
  for (std::size_t start = 0; start <= input.size() && values.size() < std::size(kSettingNames);) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    values.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t index = 0; index < std::size(kSettingNames); ++index) {
    if (index < values.size()) {
      setenv(kSettingNames[index], values[index].c_str(), 1);
    } else {
      unsetenv(kSettingNames[index]);
    }
  }
  const shadekit::LibrarySettings settings = shadekit::ReadLibrarySettings();
  if (settings.maxShaderVersion && *settings.maxShaderVersion != 0 &&
      *settings.maxShaderVersion != 200 && *settings.maxShaderVersion != 300) {
    return "a shader version no device reports";
  }
  if (!std::is_sorted(settings.captureFrames.begin(), settings.captureFrames.end()) ||
      std::any_of(settings.captureFrames.begin(), settings.captureFrames.end(),
                  [](int frame) { return frame < 1; })) {
    return "capture frames out of order or below 1";
  }
  for (const std::string& value : values) {
    int number = -1;
    // Digits only, or a minus sign before zeros ("-0").
    const bool digits =
        !value.empty() && std::all_of(value.begin() + (value[0] == '-'), value.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
    if (shadekit::ParseNonNegativeInteger(value, &number) &&
        (number < 0 || !digits || (value[0] == '-' && number != 0))) {
      return "a non-negative integer read from '" + value + "'";
    }
    std::vector<int> frames;
    if (shadekit::ParseFrameList(value, &frames) &&
        (frames.empty() || !std::is_sorted(frames.begin(), frames.end()) || frames.front() < 1)) {
      return "a frame list read out of order or below 1 from '" + value + "'";
    }
  }
  return "";
}

// A folder, made once a process, holding the images the model inputs name:
// crate.png beside them and Textures/Wood.PNG below, as models name them.
class ModelFolder {
 public:
  static const std::filesystem::path& Path() {
    static const ModelFolder folder;
    return folder.path_;
  }

 private:
  ModelFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("shadekit-model-inputs-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_ / "Textures");
    const std::vector<std::uint8_t> rgb(4 * 4 * 3, 0x80);
    std::string ignored;
    shadekit::WritePng((path_ / "crate.png").string(), 4, 4, rgb, &ignored);
    shadekit::WritePng((path_ / "Textures" / "Wood.PNG").string(), 4, 4, rgb, &ignored);
  }
  ~ModelFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path path_;
};

// Through the model file reader rather than text in memory: the file either
// loads as a drawable model whose images are each found as a file or missing
// with a cause, and decoded or refused with one line, or it is refused with
// a located one-line error.
inline std::string CheckModelFileInput(std::span<const std::uint8_t> bytes) {
  const std::filesystem::path file = ModelFolder::Path() / kModelFileName;
  {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!stream) return "the input could not be written";
  }
  shadekit::Model model;
  std::string error;
  if (!shadekit::LoadModelFile(file.string(), &model, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos)
      return "failure without a one-line error: " + error;
    return "";
  }
  if (const std::string broken = CheckParsedModel(model); !broken.empty()) return broken;
  std::vector<std::vector<shadekit::MaterialImage>> images =
      shadekit::FindMaterialImages(model, file.string());
  if (images.size() != model.materials.size()) return "images for a different number of materials";
  shadekit::ImageFileReader reader;
  for (std::vector<shadekit::MaterialImage>& material : images) {
    for (shadekit::MaterialImage& image : material) {
      if (image.file.empty()) {
        if (image.error.empty()) return "an image not found without a cause";
        continue;
      }
      if (!std::filesystem::is_regular_file(image.file)) return "an image found that is no file";
      if (!reader.Read(&image) &&
          (image.error.empty() || image.error.find('\n') != std::string::npos))
        return "an image refused without a one-line cause";
    }
  }
  return "";
}

// A texture name as a model writes it (code page 932, either slash) is found
// as a file that is there, or not found with a one-line cause.
inline std::string CheckTextureNameInput(std::span<const std::uint8_t> bytes) {
  // What a model can write between the quotes of tex("..."), on one line.
  std::string_view written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  written = written.substr(0, written.find_first_of("\r\n\""));
  std::filesystem::path file;
  std::string cause;
  if (shadekit::FindModelImage(ModelFolder::Path(), written, &file, &cause)) {
    if (file.empty() || !std::filesystem::exists(file)) return "found a file that is not there";
  } else if (cause.empty() || cause.find('\n') != std::string::npos) {
    return "not found without a one-line cause";
  }
  return "";
}

// The first byte chooses how the rest is read: bit 0 asks for an edge, bit 1
// takes the rest as raw 32-bit code points (any value, as a caller could pass)
// instead of Shift-JIS bytes.
inline std::string CheckTextInput(std::span<const std::uint8_t> bytes,
                                  shadekit::TextRasterizer& rasterizer) {
  if (bytes.empty()) return "";
  const bool withEdge = (bytes[0] & 1) != 0;
  const bool rawCodePoints = (bytes[0] & 2) != 0;
  const std::span<const std::uint8_t> rest = bytes.subspan(1);
  std::u32string text;
  if (rawCodePoints) {
    for (std::size_t at = 0; at + 4 <= rest.size(); at += 4) {
      text.push_back(static_cast<char32_t>(rest[at] | rest[at + 1] << 8 | rest[at + 2] << 16 |
                                           static_cast<std::uint32_t>(rest[at + 3]) << 24));
    }
  } else {
    text = shadekit::DecodeShiftJis(
        std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    if (text.size() > rest.size()) return "decoding made more code points than bytes";
    for (const char32_t codePoint : text) {
      if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return "decoding made a value that is no code point";
      }
    }
  }
  const shadekit::TextImage image = rasterizer.Render(text, withEdge);
  const int border = withEdge ? 1 : 0;
  if (image.height != shadekit::kTextLineHeight + 2 * border || image.width < 2 * border ||
      image.width > shadekit::kMaxTextWidth + 2 * border) {
    return "image size out of bounds";
  }
  const auto pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.fill.size() != pixels || image.edge.size() != (withEdge ? pixels : 0)) {
    return "image buffers do not match its size";
  }
  if (image.offsetX != -border || image.offsetY != -border) return "image offset is wrong";
  return "";
}

// An image either decodes to a sound RGBA image that the texture path turns
// into a full mipmap chain within the device's size, or is refused with a
// one-line cause.
inline std::string CheckImageInput(std::span<const std::uint8_t> bytes) {
  shadekit::DecodedImage decoded;
  std::string cause;
  if (!shadekit::DecodeImage(bytes, &decoded, &cause)) {
    if (cause.empty() || cause.find('\n') != std::string::npos)
      return "a refusal without a one-line cause";
    return "";
  }
  const shadekit::TexelImage& image = decoded.image;
  if (image.width <= 0 || image.height <= 0 ||
      static_cast<std::int64_t>(image.width) * image.height > shadekit::kMaxImagePixels) {
    return "decoded size out of bounds";
  }
  if (image.pixels.size() !=
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return "pixels do not match the size";
  }
  if (decoded.channels < 1 || decoded.channels > 4) return "channels out of range";
  // The image as its own alpha plane keeps its size and colour.
  const shadekit::TexelImage planed = shadekit::ApplyAlphaPlane(image, decoded);
  if (planed.width != image.width || planed.height != image.height ||
      planed.pixels.size() != image.pixels.size()) {
    return "the alpha plane changed the image's size";
  }
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (!std::equal(image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3),
                    planed.pixels.begin() + static_cast<std::ptrdiff_t>(i))) {
      return "the alpha plane changed a colour";
    }
  }
  // The rest takes time in proportion to the pixels; huge images that a
  // small file can declare would only slow the search down.
  if (static_cast<std::int64_t>(image.width) * image.height > (1 << 20)) return "";
  // A small device, so that large images are scaled down too.
  constexpr int kMaxSize = 64;
  bool scaledDown = false;
  const shadekit::TextureLevels texture =
      shadekit::BuildTextureLevels(planed, kMaxSize, &scaledDown);
  if (texture.levels.empty()) return "no texture levels";
  const shadekit::TexelImage& top = texture.levels.front();
  if (scaledDown != (image.width > kMaxSize || image.height > kMaxSize))
    return "scaled down when it fits, or not when it does not";
  if (top.width < 1 || top.height < 1 || top.width > kMaxSize || top.height > kMaxSize)
    return "the top level does not fit the device";
  for (std::size_t level = 0; level < texture.levels.size(); ++level) {
    const shadekit::TexelImage& current = texture.levels[level];
    if (current.pixels.size() !=
        static_cast<std::size_t>(current.width) * static_cast<std::size_t>(current.height) * 4) {
      return "a level's pixels do not match its size";
    }
    if (level > 0) {
      const shadekit::TexelImage& above = texture.levels[level - 1];
      if (current.width != std::max(1, above.width / 2) ||
          current.height != std::max(1, above.height / 2)) {
        return "a level is not half the one above";
      }
    }
  }
  if (texture.levels.back().width != 1 || texture.levels.back().height != 1)
    return "the chain does not end at 1 x 1";
  if (texture.translucent != shadekit::HasTranslucentPixels(top))
    return "translucency disagrees with the texels";
  return "";
}

}  // namespace input_checks
