#include "shader/shader_assembly.h"

#include <mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/diagnostics.h"
#include "base/file_io.h"
#include "shader/constant_table.h"
#include "shader/macro_expansion.h"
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

// The stage the source's first word names: ps_ for pixel shaders, else vertex.
ShaderKind SourceKind(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    const std::string_view statement = Statement(line);
    if (statement.empty() || statement[0] == '#') continue;
    return statement.rfind("ps_", 0) == 0 ? ShaderKind::Pixel : ShaderKind::Vertex;
  }
  return ShaderKind::Vertex;
}

// The library's register names as preprocessor definitions, for the stage
// the source's first word names (vs_ or ps_).
class RegisterDefinitions {
 public:
  explicit RegisterDefinitions(std::string_view source) {
    names_ = registers::RegisterNames(SourceKind(Lines(source)));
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

// Bounds on one assembly, far above what any real shader takes: a source
// that includes itself, or macros that each expand to several of the one
// before, would otherwise take memory and time without end.
constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxIncludes = 256;
constexpr std::size_t kMaxIncludeBytes = 1u << 20;
constexpr std::size_t kMaxAssemblyMemory = 64u << 20;
constexpr std::size_t kMaxExpandedTokens = 1u << 18;
// What a shader file may hold (LoadShaderFile's limit).
constexpr std::size_t kMaxBytecodeBytes = 1u << 20;

// What one call of MojoShader's assembler has taken so far; MojoShader
// allocates through it and opens includes through it.
struct BlockHeader;
struct AssemblyBudget {
  // Where includes are searched (AssembleShader says how).
  std::filesystem::path sourceFolder;
  const std::vector<std::filesystem::path>* folders = nullptr;
  std::map<const char*, std::filesystem::path> openFolders;  // each open include's text -> folder
  std::size_t memory = 0;
  BlockHeader* live = nullptr;  // the blocks not yet freed, newest first
  bool exhausted = false;
  int includeDepth = 0;
  int includes = 0;
  // Names and causes, in the order MojoShader asked.
  std::vector<std::pair<std::string, std::string>> includeFailures;
};

// The budget of the assembly running on this thread, for the include
// callbacks: MojoShader's assembler hands them its own context, not the
// caller's.
thread_local AssemblyBudget* currentBudget = nullptr;

// Each block starts with its size and its neighbours in the list of live
// blocks: MojoShader loses some blocks on some errors, and those are freed
// when the assembly ends.
struct BlockHeader {
  std::size_t size;
  BlockHeader* previous;
  BlockHeader* next;
};
constexpr std::size_t kBlockHeader = (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) /
                                     alignof(std::max_align_t) * alignof(std::max_align_t);

void* MOJOSHADERCALL Allocate(int bytes, void* data) {
  auto* budget = static_cast<AssemblyBudget*>(data);
  const auto size = static_cast<std::size_t>(std::max(bytes, 0));
  if (budget->memory + size > kMaxAssemblyMemory) {
    budget->exhausted = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (!block) {
    budget->exhausted = true;
    return nullptr;
  }
  auto* header = reinterpret_cast<BlockHeader*>(block);
  *header = {size, nullptr, budget->live};
  if (budget->live) budget->live->previous = header;
  budget->live = header;
  budget->memory += size;
  return block + kBlockHeader;
}

void MOJOSHADERCALL Free(void* pointer, void* data) {
  if (!pointer) return;
  auto* budget = static_cast<AssemblyBudget*>(data);
  auto* header =
      reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(pointer) - kBlockHeader);
  if (header->previous) header->previous->next = header->next;
  if (header->next) header->next->previous = header->previous;
  if (budget->live == header) budget->live = header->next;
  budget->memory -= header->size;
  std::free(header);
}

// The text as MojoShader's lexer can take it: it never returns from a quote
// that a NUL follows or that the end of the text leaves open, so a NUL is
// refused (with its line) and the text always ends with a line break.
bool LexableText(std::string_view text, std::string* lexable, int* nulLine) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    *nulLine = 1 + static_cast<int>(std::count(
                       text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
    return false;
  }
  lexable->assign(text);
  if (lexable->empty() || lexable->back() != '\n') lexable->push_back('\n');
  return true;
}

// The constant table the source asks for, one comment line a uniform (the
// "; ctab" lines of ParseConstantTableLine, which the HLSL compiler's
// listings carry, so that they reassemble to the same bytes); lines that do
// not read are left out.
class ConstantTable {
 public:
  explicit ConstantTable(std::string_view source) {
    for (std::string_view line : Lines(source)) {
      ConstantTableEntry entry;
      bool malformed = false;
      if (ParseConstantTableLine(line, &entry, &malformed)) entries_.push_back(std::move(entry));
    }
    static constexpr std::pair<char, MOJOSHADER_symbolRegisterSet> kSets[] = {
        {'b', MOJOSHADER_SYMREGSET_BOOL},
        {'i', MOJOSHADER_SYMREGSET_INT4},
        {'c', MOJOSHADER_SYMREGSET_FLOAT4},
        {'s', MOJOSHADER_SYMREGSET_SAMPLER}};
    for (const ConstantTableEntry& entry : entries_) {
      MOJOSHADER_symbol symbol{};
      symbol.name = entry.name.c_str();
      for (const auto& [set, mojo] : kSets) {
        if (entry.registerSet == set) symbol.register_set = mojo;
      }
      symbol.register_index = static_cast<unsigned>(entry.registerIndex);
      symbol.register_count = static_cast<unsigned>(entry.registerCount);
      symbol.info.parameter_class = static_cast<MOJOSHADER_symbolClass>(entry.parameterClass);
      symbol.info.parameter_type = static_cast<MOJOSHADER_symbolType>(entry.parameterType);
      symbol.info.rows = static_cast<unsigned>(entry.rows);
      symbol.info.columns = static_cast<unsigned>(entry.columns);
      symbol.info.elements = static_cast<unsigned>(entry.elements);
      symbols_.push_back(symbol);
    }
  }
  const MOJOSHADER_symbol* data() const { return symbols_.empty() ? nullptr : symbols_.data(); }
  unsigned size() const { return static_cast<unsigned>(symbols_.size()); }

 private:
  std::vector<ConstantTableEntry> entries_;
  std::vector<MOJOSHADER_symbol> symbols_;
};

namespace fs = std::filesystem;

// The file #include names: "FILE" from the including file's folder, then
// from each include folder; <FILE> from the include folders only; only
// inside those folders. False with a cause.
bool FindIncludeFile(const AssemblyBudget& search, const fs::path& includingFolder,
                     std::string_view name, bool local, fs::path* file, std::string* cause) {
  const fs::path relative = PathInsideFolder(fs::path(name));
  if (relative.empty()) {
    *cause = "outside the including file's folder and the include folders";
    return false;
  }
  std::vector<fs::path> bases;
  if (local) bases.push_back(includingFolder);
  if (search.folders) bases.insert(bases.end(), search.folders->begin(), search.folders->end());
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

// An included file's text as MojoShader can take it (a regular file within
// the size bound, through ReadWholeFile); false with a cause.
bool ReadIncludeText(const AssemblyBudget& search, const fs::path& includingFolder,
                     std::string_view name, bool local, fs::path* file, std::string* text,
                     std::string* cause) {
  std::vector<std::uint8_t> contents;
  if (!FindIncludeFile(search, includingFolder, name, local, file, cause) ||
      !ReadWholeFile(*file, kMaxIncludeBytes, &contents, cause)) {
    return false;
  }
  int nulLine = 0;
  if (!LexableText({reinterpret_cast<const char*>(contents.data()), contents.size()}, text,
                   &nulLine)) {
    *cause = "line " + std::to_string(nulLine) + ": a NUL byte, which text cannot hold";
    return false;
  }
  return true;
}

// Opens an #include for MojoShader, within the bounds above; the cause of a
// refusal is kept for the error MojoShader raises ("Include callback
// failed").
int MOJOSHADERCALL OpenInclude(MOJOSHADER_includeType type, const char* name, const char* parent,
                               const char** data, unsigned int* bytes, MOJOSHADER_malloc allocate,
                               MOJOSHADER_free, void* context) {
  AssemblyBudget* budget = currentBudget;
  const auto including = budget->openFolders.find(parent);
  const fs::path& folder =
      including != budget->openFolders.end() ? including->second : budget->sourceFolder;
  std::string cause;
  std::string text;
  fs::path file;
  if (budget->includeDepth >= kMaxIncludeDepth) {
    cause = "includes nested more than " + std::to_string(kMaxIncludeDepth) +
            " deep (a file that includes itself?)";
  } else if (budget->includes >= kMaxIncludes) {
    cause = "more than " + std::to_string(kMaxIncludes) + " includes in all";
  } else {
    ReadIncludeText(*budget, folder, name, type == MOJOSHADER_INCLUDETYPE_LOCAL, &file, &text,
                    &cause);
  }
  if (!cause.empty()) {
    budget->includeFailures.emplace_back(name, std::string("#include ") + name + ": " + cause);
    return 0;
  }
  // Terminated: MojoShader's lexer may read up to a NUL.
  auto* copy = static_cast<char*>(allocate(static_cast<int>(text.size() + 1), context));
  if (!copy) return 0;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *data = copy;
  *bytes = static_cast<unsigned int>(text.size());
  budget->openFolders[copy] = file.parent_path();
  ++budget->includeDepth;
  ++budget->includes;
  return 1;
}

void MOJOSHADERCALL CloseInclude(const char* data, MOJOSHADER_malloc, MOJOSHADER_free free,
                                 void* context) {
  --currentBudget->includeDepth;
  currentBudget->openFolders.erase(data);
  free(const_cast<char*>(data), context);
}

// One run of MojoShader's assembler on lexable text, within the bounds.
class Assembly {
 public:
  Assembly(const std::string& name, const std::string& text,
           const std::vector<fs::path>& includeFolders) {
    budget_->sourceFolder = fs::path(name).parent_path();
    budget_->folders = &includeFolders;
    const RegisterDefinitions definitions(text);
    const ConstantTable table(text);
    AssemblyBudget* const outer = std::exchange(currentBudget, budget_.get());
    data_.reset(MOJOSHADER_assemble(name.c_str(), text.c_str(), static_cast<unsigned>(text.size()),
                                    nullptr, 0, table.data(), table.size(), definitions.data(),
                                    definitions.size(), OpenInclude, CloseInclude, Allocate, Free,
                                    budget_.get()));
    currentBudget = outer;
  }
  ~Assembly() {
    data_.reset();
    while (budget_->live)
      Free(reinterpret_cast<unsigned char*>(budget_->live) + kBlockHeader, budget_.get());
  }
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  const MOJOSHADER_parseData& operator*() const { return *data_; }
  const MOJOSHADER_parseData* operator->() const { return data_.get(); }
  const AssemblyBudget& budget() const { return *budget_; }

 private:
  // Frees the parse data through the budget, so the budget goes last.
  std::unique_ptr<AssemblyBudget> budget_ = std::make_unique<AssemblyBudget>();
  ParseData data_;
};

std::string MemoryExhausted() {
  return "the assembly takes more than " + std::to_string(kMaxAssemblyMemory >> 20) +
         " MiB (a macro or include that expands without end?)";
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
// same message; such an error, once raised, stays for every longer prefix,
// so the search halves the lines each time. Each prefix is a text of its
// own: MojoShader reads past the length it is given up to a NUL.
int LineOfUnplacedError(const std::string& name, const std::vector<std::string_view>& lines,
                        const std::vector<fs::path>& includeFolders,
                        const std::function<bool(const Assembly&)>& fails) {
  std::size_t low = 1, high = lines.size();  // the line is in [low, high]
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    std::string prefix;
    for (std::size_t index = 0; index < middle; ++index) {
      prefix.append(lines[index]);
      prefix.push_back('\n');
    }
    if (fails(Assembly(name, prefix, includeFolders))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return static_cast<int>(high);
}

// The line of the source that includes the named file, or else its first
// #include (the file may come through another), or else 1.
int IncludeLine(const std::vector<std::string_view>& lines, std::string_view included) {
  int first = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view statement = Statement(lines[index]);
    if (!statement.starts_with("#") || statement.find("include") == std::string_view::npos)
      continue;
    if (statement.find(included) != std::string_view::npos) return static_cast<int>(index) + 1;
    if (first == 0) first = static_cast<int>(index) + 1;
  }
  return first > 0 ? first : 1;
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

// The words of a statement: runs of letters, digits and underscores.
std::vector<std::string_view> Words(std::string_view statement) {
  std::vector<std::string_view> words;
  const auto isWordCharacter = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  for (std::size_t at = 0; at < statement.size();) {
    if (!isWordCharacter(statement[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < statement.size() && isWordCharacter(statement[end])) ++end;
    words.push_back(statement.substr(at, end - at));
    at = end;
  }
  return words;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsSamplerWord(std::string_view word) {
  return word.size() >= 2 && word[0] == 's' &&
         std::all_of(word.begin() + 1, word.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// What MojoShader reports only in its own terms ("Invalid register index",
// an internal error), found in the source: a SHADEKIT_ name the stage does
// not have, and a sampler read without its dcl. At most one error a line.
std::map<int, std::string> SourceErrors(const std::vector<std::string_view>& lines) {
  const bool pixel = SourceKind(lines) == ShaderKind::Pixel;
  const std::vector<registers::RegisterName> names =
      registers::RegisterNames(pixel ? ShaderKind::Pixel : ShaderKind::Vertex);
  std::set<std::string_view> defined, declaredSamplers;
  for (std::string_view line : lines) {
    const std::vector<std::string_view> words = Words(Statement(line));
    if (words.size() >= 2 && words[0] == "define") defined.insert(words[1]);
    if (words.size() >= 2 && words[0].rfind("dcl", 0) == 0 && IsSamplerWord(words[1]))
      declaredSamplers.insert(words[1]);
  }
  std::map<int, std::string> errors;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view statement = Statement(lines[index]);
    if (statement.empty() || statement[0] == '#') continue;
    const std::vector<std::string_view> words = Words(statement);
    const int line = static_cast<int>(index) + 1;
    for (std::string_view word : words) {
      if (word.rfind("SHADEKIT_", 0) != 0 || defined.contains(word)) continue;
      const auto known = std::find_if(names.begin(), names.end(),
                                      [&](const registers::RegisterName& name) {
                                        return name.name == word;
                                      });
      if (known != names.end()) continue;
      const auto nearest = std::min_element(
          names.begin(), names.end(), [&](const auto& a, const auto& b) {
            return EditDistance(word, a.name) < EditDistance(word, b.name);
          });
      std::string message = std::string(word) + " is not a register name of " +
                            (pixel ? "pixel" : "vertex") + " shaders";
      if (nearest != names.end() && EditDistance(word, nearest->name) <= 3)
        message += " (did you mean " + nearest->name + "?)";
      errors.emplace(line, message + "; docs/shader-constants.md lists them");
      break;
    }
    if (errors.contains(line) || words.empty() || words[0].rfind("dcl", 0) == 0) continue;
    for (std::size_t word = 1; word < words.size(); ++word) {
      if (!IsSamplerWord(words[word]) || declaredSamplers.contains(words[word])) continue;
      const std::string sampler(words[word]);
      errors.emplace(line, sampler + " is used without a declaration: add \"dcl_2d " + sampler +
                               "\" (or dcl_cube, dcl_volume) before the first instruction");
      break;
    }
  }
  return errors;
}

}  // namespace

bool AssembleShader(const std::string& name, const std::string& source,
                    std::vector<std::uint8_t>* bytes, std::vector<AssemblyError>* errors,
                    const std::vector<std::filesystem::path>& includeFolders) {
  errors->clear();
  std::string text;
  int nulLine = 0;
  if (!LexableText(source, &text, &nulLine)) {
    errors->push_back({nulLine, "a NUL byte, which assembly text cannot hold"});
    return false;
  }
  const std::vector<std::string_view> lines = Lines(source);
  int expansionLine = 0;
  // Includes as the assembly finds them, from the source's folder.
  AssemblyBudget search;
  search.sourceFolder = fs::path(name).parent_path();
  search.folders = &includeFolders;
  const IncludeReader readInclude = [&search](const std::string& included,
                                              std::string* includedText) {
    fs::path file;
    std::string ignored;
    return ReadIncludeText(search, search.sourceFolder, included, true, &file, includedText,
                           &ignored);
  };
  std::string expansionCause;
  if (!ExpandsWithin(text, readInclude, kMaxExpandedTokens, kMaxIncludeDepth, kMaxIncludes,
                     &expansionLine, &expansionCause)) {
    errors->push_back({expansionLine, expansionCause});
    return false;
  }
  const Assembly assembled(name, text, includeFolders);
  if (assembled.budget().exhausted) {
    const int line = LineOfUnplacedError(name, lines, includeFolders, [](const Assembly& prefix) {
      return prefix.budget().exhausted;
    });
    errors->push_back({line, MemoryExhausted()});
    return false;
  }
  std::size_t includeFailure = 0;
  for (int index = 0; index < assembled->error_count; ++index) {
    const MOJOSHADER_error& error = assembled->errors[index];
    std::string message = Reworded(error.error);
    const bool inInclude = error.filename && name != error.filename;
    const auto& failures = assembled.budget().includeFailures;
    if (message == "Include callback failed" && includeFailure < failures.size()) {
      // MojoShader places it on the line after the #include.
      // Said in full by the cause, which names the include, wherever it is.
      const auto& [included, cause] = failures[includeFailure++];
      errors->push_back(
          {inInclude ? IncludeLine(lines, error.filename) : IncludeLine(lines, included), cause});
      continue;
    }
    if (inInclude) {
      // In an included file: on the line that includes it, saying where.
      message =
          std::string(error.filename) + ":" + std::to_string(error.error_position) + ": " + message;
      errors->push_back({IncludeLine(lines, error.filename), std::move(message)});
      continue;
    }
    const char* wanted = error.error;
    const int line =
        error.error_position > 0
            ? error.error_position
            : LineOfUnplacedError(name, lines, includeFolders, [wanted](const Assembly& prefix) {
                for (int at = 0; at < prefix->error_count; ++at) {
                  if (std::strcmp(prefix->errors[at].error, wanted) == 0) return true;
                }
                return false;
              });
    // MojoShader places an error at the end of the text after its last line.
    errors->push_back({std::min(line, static_cast<int>(lines.size())), std::move(message)});
  }
  if (!errors->empty()) {
    // One error a line (MojoShader reports every word after a misspelt
    // instruction again as an unknown instruction), told in the source's
    // terms where they explain it.
    // An #include line keeps every error: each tells of the included text.
    std::map<int, std::vector<std::string>> byLine;
    for (AssemblyError& error : *errors) {
      const bool included = error.line >= 1 && error.line <= static_cast<int>(lines.size()) &&
                            Statement(lines[static_cast<std::size_t>(error.line - 1)])
                                .starts_with('#');
      std::vector<std::string>& messages = byLine[error.line];
      if (messages.empty() || included) messages.push_back(std::move(error.message));
    }
    for (auto& [line, message] : SourceErrors(lines)) {
      if (const auto at = byLine.find(line); at != byLine.end()) at->second = {std::move(message)};
    }
    errors->clear();
    for (auto& [line, messages] : byLine) {
      for (std::string& message : messages) errors->push_back({line, std::move(message)});
    }
    return false;
  }
  if (static_cast<std::size_t>(assembled->output_len) > kMaxBytecodeBytes) {
    // On the last line that makes any.
    const std::vector<int> statements = StatementLines(lines);
    errors->push_back({statements.empty() ? 1 : statements.back(),
                       "the bytecode is " + std::to_string(assembled->output_len) +
                           " bytes, more than a shader file may hold (" +
                           std::to_string(kMaxBytecodeBytes) + ")"});
    return false;
  }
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
