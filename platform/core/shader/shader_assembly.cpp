#include "shader/shader_assembly.h"

#include <mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/file_io.h"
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

namespace fs = std::filesystem;

// Where the includes of the assembly running on this thread come from:
// MojoShader's callbacks get no context of the caller's.
struct IncludeSearch {
  fs::path sourceFolder;
  const std::vector<fs::path>* folders = nullptr;
  std::map<const char*, fs::path> openFolders;  // each open include's text -> its folder
  std::vector<std::string> failures;            // in the order MojoShader asked
};
thread_local IncludeSearch* currentSearch = nullptr;

constexpr std::uint64_t kMaxIncludeBytes = 1u << 20;

// The file #include names, searched as AssembleShader says; false with a cause.
bool FindIncludeFile(const IncludeSearch& search, const fs::path& includingFolder,
                     std::string_view name, bool local, fs::path* file, std::string* cause) {
  const fs::path relative = PathInsideFolder(fs::path(name));
  if (relative.empty()) {
    *cause = "outside the including file's folder and the include folders";
    return false;
  }
  std::vector<fs::path> bases;
  if (local) bases.push_back(includingFolder);
  bases.insert(bases.end(), search.folders->begin(), search.folders->end());
  std::string lookedIn;
  for (const fs::path& base : bases) {
    fs::path candidate = base / relative;
    std::error_code error;
    if (fs::exists(candidate, error)) {
      *file = std::move(candidate);
      return true;
    }
    lookedIn += (lookedIn.empty() ? "" : ", ") + (base.empty() ? std::string(".") : base.string());
  }
  *cause = lookedIn.empty() ? "not found (no include folders given)"
                            : "not found (looked in " + lookedIn + ")";
  return false;
}

int MOJOSHADERCALL OpenInclude(MOJOSHADER_includeType type, const char* name, const char* parent,
                               const char** data, unsigned int* bytes, MOJOSHADER_malloc allocate,
                               MOJOSHADER_free, void* context) {
  IncludeSearch& search = *currentSearch;
  const auto including = search.openFolders.find(parent);
  const fs::path& folder =
      including != search.openFolders.end() ? including->second : search.sourceFolder;
  fs::path file;
  std::string cause;
  std::vector<std::uint8_t> contents;
  if (!FindIncludeFile(search, folder, name, type == MOJOSHADER_INCLUDETYPE_LOCAL, &file, &cause) ||
      !ReadWholeFile(file, kMaxIncludeBytes, &contents, &cause)) {
    search.failures.push_back(std::string("#include ") + name + ": " + cause);
    return 0;
  }
  // Terminated: MojoShader's lexer may read up to a NUL.
  auto* copy = static_cast<char*>(allocate(static_cast<int>(contents.size() + 1), context));
  if (!copy) return 0;
  if (!contents.empty()) std::memcpy(copy, contents.data(), contents.size());
  copy[contents.size()] = '\0';
  *data = copy;
  *bytes = static_cast<unsigned int>(contents.size());
  search.openFolders[copy] = file.parent_path();
  return 1;
}

void MOJOSHADERCALL CloseInclude(const char* data, MOJOSHADER_malloc, MOJOSHADER_free free,
                                 void* context) {
  currentSearch->openFolders.erase(data);
  free(const_cast<char*>(data), context);
}

ParseData AssembleText(const std::string& name, std::string_view source, IncludeSearch* search) {
  const RegisterDefinitions definitions(source);
  IncludeSearch* const outer = std::exchange(currentSearch, search);
  ParseData data(MOJOSHADER_assemble(name.c_str(), source.data(),
                                     static_cast<unsigned>(source.size()), nullptr, 0, nullptr, 0,
                                     definitions.data(), definitions.size(), OpenInclude,
                                     CloseInclude, nullptr, nullptr, nullptr));
  currentSearch = outer;
  return data;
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
                        const std::vector<std::string_view>& lines, const char* message,
                        const IncludeSearch& search) {
  std::size_t end = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    end = std::min(end + lines[index].size() + (index == 0 ? 0 : 1), source.size());
    IncludeSearch prefixSearch{search.sourceFolder, search.folders, {}, {}};
    const ParseData prefix = AssembleText(name, source.substr(0, end), &prefixSearch);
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
                    std::vector<std::uint8_t>* bytes, std::vector<AssemblyError>* errors,
                    const std::vector<std::filesystem::path>& includeFolders) {
  errors->clear();
  const std::vector<std::string_view> lines = Lines(source);
  IncludeSearch search{fs::path(name).parent_path(), &includeFolders, {}, {}};
  const ParseData assembled = AssembleText(name, source, &search);
  std::size_t includeFailure = 0;
  for (int index = 0; index < assembled->error_count; ++index) {
    const MOJOSHADER_error& error = assembled->errors[index];
    const int line = error.error_position > 0
                         ? error.error_position
                         : LineOfUnplacedError(name, source, lines, error.error, search);
    std::string message = Reworded(error.error);
    // MojoShader says only that the callback failed; the cause is ours.
    if (message == "Include callback failed" && includeFailure < search.failures.size()) {
      message = search.failures[includeFailure++];
    }
    errors->push_back({line, std::move(message)});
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
