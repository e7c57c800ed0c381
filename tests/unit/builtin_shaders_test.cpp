#include "builtin_shaders.h"

#include <gtest/gtest.h>
#include <mojoshader.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shader_bytecode.h"

namespace platform {
namespace {

std::vector<std::uint8_t> AssembleSource(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(source.empty()) << path;
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble(path.c_str(), source.data(), static_cast<unsigned>(source.size()), nullptr, 0,
                          nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> bytes;
  if (data->error_count == 0) {
    bytes.assign(data->output, data->output + data->output_len);
  } else {
    ADD_FAILURE() << path << ":" << data->errors[0].error_position << ": " << data->errors[0].error;
  }
  MOJOSHADER_freeParseData(data);
  return bytes;
}

std::string AsArray(const char* name, const std::vector<std::uint8_t>& bytes) {
  std::ostringstream text;
  text << "inline constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02X,", bytes[i]);
    text << (i % 16 == 0 ? "\n    " : " ") << hex;
  }
  text << "\n};\n";
  return text.str();
}

TEST(BuiltinShaders, MatchTheirSources) {
  struct Case {
    const char* source;
    const char* arrayName;
    std::span<const std::uint8_t> embedded;
    ShaderKind kind;
  };
  const Case cases[] = {
      {"builtin_model.vsa", "kBuiltinModelVertexShader", BuiltinModelVertexShader(), ShaderKind::Vertex},
      {"builtin_model.psa", "kBuiltinModelPixelShader", BuiltinModelPixelShader(), ShaderKind::Pixel},
  };
  for (const Case& c : cases) {
    const auto assembled = AssembleSource(std::string(BUILTIN_SHADERS_DIR) + "/" + c.source);
    EXPECT_TRUE(std::equal(assembled.begin(), assembled.end(), c.embedded.begin(), c.embedded.end()))
        << c.source << " changed; replace its array in builtin_shader_bytecode.inc with:\n"
        << AsArray(c.arrayName, assembled);
    ShaderInfo info;
    std::string error;
    EXPECT_TRUE(CheckShaderBytecode(c.embedded, c.kind, 200, &info, &error)) << c.source << ": " << error;
  }
}

}  // namespace
}  // namespace platform
