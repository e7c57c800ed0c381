#include "shader/shader_assembly.h"

#include <mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "shader/shader_bytecode.h"
#include "shader/shader_registers.h"

namespace shadekit {
namespace {

struct ParseDataDeleter {
  void operator()(const MOJOSHADER_parseData* data) const { MOJOSHADER_freeParseData(data); }
};
using ParseData = std::unique_ptr<const MOJOSHADER_parseData, ParseDataDeleter>;

// The highest version the library runs, so every loadable shader assembles.
constexpr int kMaxShaderVersion = 300;
constexpr std::uint32_t kDclOpcode = 31;

// Each line of the source, without its line break.
std::vector<std::string_view> Lines(std::string_view source) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= source.size();) {
    const std::size_t end = std::min(source.find('\n', start), source.size());
    lines.push_back(source.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line without its comment and surrounding blanks.
std::string_view Statement(std::string_view line) {
  line = line.substr(0, std::min(line.find(';'), line.find("//")));
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The library's register names as preprocessor definitions, for the stage
// the source's first word names (vs_ or ps_).
class RegisterDefinitions {
 public:
  explicit RegisterDefinitions(std::string_view source) {
    bool pixel = false;
    for (std::string_view line : Lines(source)) {
      const std::string_view statement = Statement(line);
      if (statement.empty() || statement[0] == '#') continue;
      pixel = statement.rfind("ps_", 0) == 0;
      break;
    }
    names_ = registers::RegisterNames(pixel ? ShaderKind::Pixel : ShaderKind::Vertex);
    for (const registers::RegisterName& name : names_)
      values_.push_back("c" + std::to_string(name.number));
    for (std::size_t i = 0; i < names_.size(); ++i) {
      definitions_.push_back({names_[i].name.c_str(), values_[i].c_str()});
    }
  }
  const MOJOSHADER_preprocessorDefine* data() const { return definitions_.data(); }
  unsigned size() const { return static_cast<unsigned>(definitions_.size()); }

 private:
  std::vector<registers::RegisterName> names_;
  std::vector<std::string> values_;
  std::vector<MOJOSHADER_preprocessorDefine> definitions_;
};

ParseData AssembleText(const std::string& name, std::string_view source) {
  const RegisterDefinitions definitions(source);
  return ParseData(MOJOSHADER_assemble(
      name.c_str(), source.data(), static_cast<unsigned>(source.size()), nullptr, 0, nullptr, 0,
      definitions.data(), definitions.size(), nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The lines (from 1) that hold something to assemble, not blank, not only a
// comment nor a preprocessor line: the version line first, then one line an
// instruction, as the assembler reads them.
std::vector<int> StatementLines(const std::vector<std::string_view>& lines) {
  std::vector<int> numbers;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view statement = Statement(lines[index]);
    if (!statement.empty() && statement[0] != '#') numbers.push_back(static_cast<int>(index) + 1);
  }
  return numbers;
}

// MojoShader gives some errors no line, or line 0 (the ones its own check of
// the result raises, some of them worded as its internal "BUG"). The line is
// then the first whose prefix of the source, assembled alone, fails with the
// same message.
int LineOfUnplacedError(const std::string& name, std::string_view source,
                        const std::vector<std::string_view>& lines, const char* message) {
  std::size_t end = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    end = std::min(end + lines[index].size() + (index == 0 ? 0 : 1), source.size());
    const ParseData prefix = AssembleText(name, source.substr(0, end));
    for (int error = 0; error < prefix->error_count; ++error) {
      if (std::strcmp(prefix->errors[error].error, message) == 0)
        return static_cast<int>(index) + 1;
    }
  }
  return static_cast<int>(lines.size());
}

// MojoShader's wording, without its internal markers.
std::string Reworded(const char* message) {
  const std::string text = message;
  if (text.rfind("BUG: ", 0) != 0) return text;
  if (text.find("register") != std::string::npos)
    return "a register this shader version does not have";
  return "this cannot be assembled for the shader version";
}

std::uint32_t TokenAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  std::uint32_t token = 0;
  for (int byte = 3; byte >= 0; --byte)
    token = token << 8 | bytes[index * 4 + static_cast<std::size_t>(byte)];
  return token;
}

void SetTokenAt(std::vector<std::uint8_t>* bytes, std::size_t index, std::uint32_t token) {
  for (int byte = 0; byte < 4; ++byte) {
    (*bytes)[index * 4 + static_cast<std::size_t>(byte)] =
        static_cast<std::uint8_t>(token >> (8 * byte));
  }
}

// "dcl_texcoord2 v1" -> usage 5, index 2; false for any other statement.
bool ParseInputDeclaration(std::string_view statement, int* usage, int* usageIndex) {
  if (statement.rfind("dcl_", 0) != 0) return false;
  const std::size_t end = statement.find_first_of(" \t");
  if (end == std::string_view::npos) return false;
  const std::size_t registerStart = statement.find_first_not_of(" \t", end);
  if (registerStart == std::string_view::npos || statement[registerStart] != 'v') return false;
  std::string_view name = statement.substr(4, end - 4);
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  const std::string_view index = name.substr(digits);
  name = name.substr(0, digits);
  if (index.size() > 2) return false;
  for (int candidate = 0; candidate < 14; ++candidate) {
    const std::string known = SemanticName(candidate, 0);
    if (std::string_view(known).substr(0, known.size() - 1) != name) continue;
    *usage = candidate;
    *usageIndex = index.empty() ? 0 : std::stoi(std::string(index));
    return true;
  }
  return false;
}

// Puts the usages of the source's ps_3_0 input declarations into the
// bytecode's dcl instructions.
void RestorePixelInputUsages(const std::vector<std::string_view>& lines,
                             const std::vector<int>& statements, std::vector<std::uint8_t>* bytes) {
  const std::vector<std::size_t> instructions = InstructionTokens(*bytes);
  for (std::size_t instruction = 0; instruction < instructions.size(); ++instruction) {
    if (instruction + 1 >= statements.size()) break;
    const std::size_t token = instructions[instruction];
    if ((TokenAt(*bytes, token) & 0xFFFF) != kDclOpcode) continue;
    int usage = 0, usageIndex = 0;
    const std::string_view statement =
        Statement(lines[static_cast<std::size_t>(statements[instruction + 1] - 1)]);
    if (!ParseInputDeclaration(statement, &usage, &usageIndex)) continue;
    const std::uint32_t old = TokenAt(*bytes, token + 1);
    SetTokenAt(bytes, token + 1,
               (old & ~0x000F001Fu) | static_cast<std::uint32_t>(usage) |
                   static_cast<std::uint32_t>(usageIndex) << 16);
  }
}

}  // namespace

bool AssembleShader(const std::string& name, const std::string& source,
                    std::vector<std::uint8_t>* bytes, std::vector<AssemblyError>* errors) {
  errors->clear();
  const std::vector<std::string_view> lines = Lines(source);
  const ParseData assembled = AssembleText(name, source);
  for (int index = 0; index < assembled->error_count; ++index) {
    const MOJOSHADER_error& error = assembled->errors[index];
    const int line = error.error_position > 0
                         ? error.error_position
                         : LineOfUnplacedError(name, source, lines, error.error);
    errors->push_back({line, Reworded(error.error)});
  }
  if (!errors->empty()) return false;
  bytes->assign(assembled->output, assembled->output + assembled->output_len);
  const std::vector<int> statements = StatementLines(lines);
  const std::uint32_t versionToken = bytes->size() >= 4 ? TokenAt(*bytes, 0) : 0;
  if (versionToken == 0xFFFF0300) RestorePixelInputUsages(lines, statements, bytes);

  ShaderKind kind = ShaderKind::Vertex;
  DetectShaderKind(*bytes, &kind);
  ShaderFault fault;
  std::string cause;
  if (!CheckShaderBytecode(*bytes, kind, kMaxShaderVersion, nullptr, &cause, &fault)) {
    // The version line for the shader as a whole, else the instruction's line.
    const std::size_t statement = static_cast<std::size_t>(fault.instruction + 1);
    const int line =
        statements.empty() ? 1 : statements[std::min(statement, statements.size() - 1)];
    errors->push_back(
        {line, fault.instruction < 0 ? cause : fault.instructionName + ": " + fault.cause});
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace shadekit
