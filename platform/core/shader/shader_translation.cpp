// Translation of checked bytecode to GLSL with MojoShader. Kept apart from
// the checks so that backends running the bytecode natively do without it.
#include <mojoshader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

struct ParseDataDeleter {
  void operator()(const MOJOSHADER_parseData* data) const { MOJOSHADER_freeParseData(data); }
};

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

// Whether every instruction is a declaration (dcl, def, defi, defb).
bool OnlyDeclares(std::span<const std::uint8_t> bytes) {
  for (const std::size_t token : InstructionTokens(bytes)) {
    if (token * 4 + 4 > bytes.size()) return false;
    const std::uint32_t opcode = bytes[token * 4] | static_cast<std::uint32_t>(bytes[token * 4 + 1])
                                                        << 8;
    if (opcode != 31 && opcode != 81 && opcode != 47 && opcode != 48) return false;
  }
  return true;
}

}  // namespace

bool TranslateShader(std::span<const std::uint8_t> bytes, const char* profile, std::string* source,
                     std::string* error) {
  // MojoShader takes a size of zero as "find the end yourself", which would
  // read past the buffer.
  if (bytes.empty()) return Fail(error, "empty shader bytecode");
  if (bytes.size() > UINT_MAX) return Fail(error, "shader bytecode too large");
  if (!profile) return Fail(error, "no translation profile");
  if (std::strcmp(profile, "glspirv") == 0 && OnlyDeclares(bytes)) {
    // MojoShader's glspirv profile stops the program on one.
    return Fail(error, "a shader of declarations only, which glspirv cannot translate");
  }
  const std::unique_ptr<const MOJOSHADER_parseData, ParseDataDeleter> data(
      MOJOSHADER_parse(profile, nullptr, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr,
                       0, nullptr, 0, nullptr, nullptr, nullptr));
  if (data->error_count > 0) {
    const MOJOSHADER_error& first = data->errors[0];
    std::string cause = first.error ? first.error : "unknown error";
    if (first.error_position >= 0)
      cause += " (at byte " + std::to_string(first.error_position) + ")";
    return Fail(error, std::move(cause));
  }
  if (!data->output) return Fail(error, "the translation produced no output");
  if (source) source->assign(data->output, static_cast<std::size_t>(data->output_len));
  return true;
}

namespace {

// The whole number at the start of text, advancing it; -1 if there is none.
int ReadCount(std::string_view* text) {
  int value = -1;
  const auto [end, status] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (status != std::errc() || value < 0) return -1;
  text->remove_prefix(static_cast<std::size_t>(end - text->data()));
  return value;
}

bool TakePrefix(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool ReadFloatUniformLayout(std::string_view glsl, bool vertex,
                            std::span<const RegisterRange> ranges,
                            std::vector<int>* registerOfElement) {
  registerOfElement->clear();
  const std::string_view stage = vertex ? "vs" : "ps";
  const std::string array = std::string(stage) + "_uniforms_vec4";
  const std::string declaration = "uniform vec4 " + array + "[";
  const std::size_t declared = glsl.find(declaration);
  if (declared == std::string_view::npos) return ranges.empty();
  std::string_view size = glsl.substr(declared + declaration.size());
  const int elements = ReadCount(&size);
  if (elements <= 0 || !size.starts_with("];")) return false;
  std::vector<int> held(static_cast<std::size_t>(elements), -1);
  auto hold = [&](int element, int reg) {
    if (element < 0 || element >= elements || reg < 0) return false;
    int& slot = held[static_cast<std::size_t>(element)];
    if (slot != -1 && slot != reg) return false;
    slot = reg;
    return true;
  };
  std::size_t rangesFound = 0;
  const std::string single = "#define " + std::string(stage) + "_c";
  for (std::size_t at = 0; at < glsl.size();) {
    const std::size_t end = std::min(glsl.find('\n', at), glsl.size());
    std::string_view line = glsl.substr(at, end - at);
    at = end + 1;
    if (TakePrefix(&line, single)) {
      // #define vs_c12 vs_uniforms_vec4[3]
      const int reg = ReadCount(&line);
      if (reg < 0 || !TakePrefix(&line, " ") || !TakePrefix(&line, array) ||
          !TakePrefix(&line, "["))
        continue;  // a def's constant or another name
      const int element = ReadCount(&line);
      if (line != "]" || !hold(element, reg)) return false;
    } else if (TakePrefix(&line, "#define ARRAYBASE_")) {
      // #define ARRAYBASE_10 0: registers 10 on from element 0
      const int first = ReadCount(&line);
      if (!TakePrefix(&line, " ")) return false;
      const int element = ReadCount(&line);
      const auto range = std::find_if(ranges.begin(), ranges.end(),
                                      [&](const RegisterRange& r) { return r.first == first; });
      if (range == ranges.end() || !line.empty()) return false;
      for (int i = 0; i < range->count; ++i) {
        if (!hold(element + i, first + i)) return false;
      }
      ++rangesFound;
    }
  }
  if (rangesFound != ranges.size()) return false;
  if (std::find(held.begin(), held.end(), -1) != held.end()) return false;
  *registerOfElement = std::move(held);
  return true;
}

std::string AdaptGlslToBottomUpTextures(std::string_view source) {
  // The reads MojoShader writes, each with a flipping twin of its own
  // overloads. texture2DLod and texture2DGrad of pixel shaders are real
  // calls where its preamble enables GL's lod extensions and macros over
  // texture2D (which flip as it does) where not: their twins flip in the
  // first case only, and their names are left alone in the macros.
  const bool vertex = source.find("gl_Position") != std::string_view::npos;
  struct Read {
    std::string_view name;
    std::string_view twins;
    bool inDirectives = true;  // renamed in preprocessor lines too
  };
  const Read reads[] = {
      {"texture2D",
       "vec4 shadekit_texture2D(sampler2D s, vec2 c) { return texture2D(s, vec2(c.x, 1.0 - c.y)); }\n"
       "vec4 shadekit_texture2D(sampler2D s, vec2 c, float b) "
       "{ return texture2D(s, vec2(c.x, 1.0 - c.y), b); }\n"},
      {"texture2DProj",
       "vec4 shadekit_texture2DProj(sampler2D s, vec3 c) "
       "{ return texture2DProj(s, vec3(c.x, c.z - c.y, c.z)); }\n"
       "vec4 shadekit_texture2DProj(sampler2D s, vec4 c) "
       "{ return texture2DProj(s, vec4(c.x, c.w - c.y, c.z, c.w)); }\n"},
      {vertex ? "texture2DLod" : "",
       "vec4 shadekit_texture2DLod(sampler2D s, vec2 c, float l) "
       "{ return texture2DLod(s, vec2(c.x, 1.0 - c.y), l); }\n"},
      {vertex ? "" : "texture2DLod",
       "#if defined(GL_ARB_shader_texture_lod) || defined(GL_EXT_gpu_shader4)\n"
       "vec4 shadekit_texture2DLod(sampler2D s, vec2 c, float l) "
       "{ return texture2DLod(s, vec2(c.x, 1.0 - c.y), l); }\n"
       "#else\n#define shadekit_texture2DLod texture2DLod\n#endif\n",
       false},
      {vertex ? "" : "texture2DGrad",
       "#if defined(GL_ARB_shader_texture_lod) || defined(GL_EXT_gpu_shader4)\n"
       "vec4 shadekit_texture2DGrad(sampler2D s, vec2 c, vec2 dx, vec2 dy) "
       "{ return texture2DGrad(s, vec2(c.x, 1.0 - c.y), vec2(dx.x, -dx.y), vec2(dy.x, -dy.y)); }\n"
       "#else\n#define shadekit_texture2DGrad texture2DGrad\n#endif\n",
       false},
  };
  auto identifierCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::string out;
  out.reserve(source.size() + 512);
  std::string twins;
  bool directive = false;  // in a preprocessor line
  for (std::size_t i = 0; i < source.size();) {
    if (i == 0 || source[i - 1] == '\n') directive = source[i] == '#';
    bool renamed = false;
    if (i == 0 || !identifierCharacter(source[i - 1])) {
      for (const Read& read : reads) {
        const std::size_t end = i + read.name.size();
        if (read.name.empty() || (directive && !read.inDirectives) ||
            source.compare(i, read.name.size(), read.name) != 0 || end >= source.size() ||
            source[end] != '(') {
          continue;
        }
        if (twins.find(read.twins) == std::string::npos) twins += read.twins;
        out += "shadekit_";
        out += read.name;
        i = end;
        renamed = true;
        break;
      }
    }
    if (!renamed) out += source[i++];
  }
  // VPOS: GL's fragment coordinates are pixel centres, Direct3D 9's whole numbers.
  const std::string_view position = "vec4(gl_FragCoord.x, (gl_FragCoord.y * vposFlip.x) + vposFlip.y,";
  if (const std::size_t at = out.find(position); at != std::string::npos) {
    out.replace(at, position.size(),
                "vec4(gl_FragCoord.x - 0.5, (gl_FragCoord.y * vposFlip.x) + vposFlip.y - 0.5,");
  }
  // Direct3D 9 puts pixel centres on whole window coordinates, GL half a
  // pixel further: the vertex stage moves its positions by the driver's
  // shadekit_pixelOffset (in clip space, a w each) to make up for it, so the
  // clip volume still ends on the target's edges.
  const std::string_view entry = "void main()";
  if (const std::size_t main = out.find(entry); vertex && main != std::string::npos) {
    out.insert(main, "uniform vec2 shadekit_pixelOffset;\n");
    std::size_t at = out.find('{', main);
    for (int depth = 0; at != std::string::npos && at < out.size(); ++at) {
      if (out[at] == '{') ++depth;
      if (out[at] == '}' && --depth == 0) break;
    }
    if (at < out.size()) out.insert(at, "\tgl_Position.xy += shadekit_pixelOffset * gl_Position.w;\n");
  }
  if (twins.empty()) return out;
  // The twins go after the leading preprocessor lines (#version, #extension
  // and MojoShader's macros), before any other code.
  std::size_t insert = 0;
  while (insert < out.size() && (out[insert] == '#' || out[insert] == '\n')) {
    const std::size_t lineEnd = out.find('\n', insert);
    insert = lineEnd == std::string::npos ? out.size() : lineEnd + 1;
  }
  out.insert(insert, twins);
  return out;
}

}  // namespace shadekit
