#include "shader/constant_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "shader/shader_bytecode.h"

namespace shadekit {

// MojoShader's, so that a table written here and one its assembler writes
// are the same bytes (the HLSL compiler's output is checked against it).
const char kConstantTableCreator[] = "MojoShader revision hg-1314:3ddd9fca664f";

namespace {

constexpr std::uint32_t kCtabFourCc = 0x42415443;  // "CTAB"
constexpr std::uint32_t kHeaderSize = 28;          // D3DXSHADER_CONSTANTTABLE
constexpr std::size_t kEntrySize = 20;             // D3DXSHADER_CONSTANTINFO
constexpr std::size_t kTypeSize = 16;              // D3DXSHADER_TYPEINFO
constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kEndToken = 0x0000FFFF;
constexpr char kRegisterSets[] = {'b', 'i', 'c', 's'};

struct Named {
  const char* name;
  int value;
};
constexpr Named kClasses[] = {{"scalar", 0},         {"vector", 1}, {"matrix_rows", 2},
                              {"matrix_columns", 3}, {"object", 4}, {"struct", 5}};
constexpr Named kTypes[] = {{"bool", 1},       {"int", 2},         {"float", 3},
                            {"sampler", 10},   {"sampler1d", 11},  {"sampler2d", 12},
                            {"sampler3d", 13}, {"samplercube", 14}};

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

// A number of at most four digits (the table's fields are 16 bits).
bool SmallNumber(std::string_view text, int* value) {
  if (text.empty() || text.size() > 4) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return status == std::errc() && end == text.data() + text.size();
}

bool Lookup(std::span<const Named> names, std::string_view word, int* value) {
  for (const Named& named : names) {
    if (word == named.name) {
      *value = named.value;
      return true;
    }
  }
  return false;
}

void Put16(std::vector<std::uint8_t>* bytes, std::uint32_t value) {
  bytes->push_back(static_cast<std::uint8_t>(value));
  bytes->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>* bytes, std::uint32_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, value >> 16);
}

std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

// The table as it grows: offsets count from after the four-character code,
// and a piece already present anywhere after the header (a name, a type, or
// the tail of a longer name) is pointed at, not written again.
class TableBuilder {
 public:
  TableBuilder() : bytes_(4 + kHeaderSize, 0) {}
  std::uint32_t Add(std::span<const std::uint8_t> piece) {
    if (piece.empty()) return static_cast<std::uint32_t>(-4);
    const auto found =
        std::search(bytes_.begin() + 4 + kHeaderSize, bytes_.end(), piece.begin(), piece.end());
    if (found != bytes_.end()) return static_cast<std::uint32_t>(found - bytes_.begin() - 4);
    const auto at = static_cast<std::uint32_t>(bytes_.size() - 4);
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    return at;
  }
  std::uint32_t AddString(std::string_view text) {
    std::vector<std::uint8_t> piece(text.begin(), text.end());
    piece.push_back(0);
    return Add(piece);
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

bool ParseConstantTableLine(std::string_view line, ConstantTableEntry* entry, bool* malformed) {
  *malformed = false;
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line.substr(first).rfind("; ctab ", 0) != 0) return false;
  std::vector<std::string_view> words;
  std::string_view rest = line.substr(first + 7);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t\r"), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  ConstantTableEntry read;
  const char* set = words.size() == 8 && !words[1].empty()
                        ? std::find(std::begin(kRegisterSets), std::end(kRegisterSets), words[1][0])
                        : std::end(kRegisterSets);
  if (set == std::end(kRegisterSets) || !SmallNumber(words[1].substr(1), &read.registerIndex) ||
      !SmallNumber(words[2], &read.registerCount) ||
      !Lookup(kClasses, words[3], &read.parameterClass) ||
      !Lookup(kTypes, words[4], &read.parameterType) || !SmallNumber(words[5], &read.rows) ||
      !SmallNumber(words[6], &read.columns) || !SmallNumber(words[7], &read.elements)) {
    *malformed = true;
    return false;
  }
  read.name = words[0];
  read.registerSet = *set;
  *entry = std::move(read);
  return true;
}

std::vector<std::uint8_t> ConstantTableData(const std::vector<ConstantTableEntry>& entries,
                                            std::uint32_t versionToken) {
  TableBuilder table;
  const std::uint32_t creator = table.AddString(kConstantTableCreator);
  std::vector<std::uint8_t> infos;
  for (const ConstantTableEntry& entry : entries) {
    const std::uint32_t name = table.AddString(entry.name);
    std::vector<std::uint8_t> type;
    for (int field : {entry.parameterClass, entry.parameterType, entry.rows, entry.columns,
                      entry.elements, 0}) {
      Put16(&type, static_cast<std::uint32_t>(field));
    }
    Put32(&type, table.Add({}));  // no struct members
    const std::uint32_t typeAt = table.Add(type);
    const auto set = static_cast<std::uint32_t>(
        std::find(std::begin(kRegisterSets), std::end(kRegisterSets), entry.registerSet) -
        std::begin(kRegisterSets));
    Put32(&infos, name);
    Put16(&infos, set);
    Put16(&infos, static_cast<std::uint32_t>(entry.registerIndex));
    Put16(&infos, static_cast<std::uint32_t>(entry.registerCount));
    Put16(&infos, 0);
    Put32(&infos, typeAt);
    Put32(&infos, 0);  // no default value
  }
  const std::uint32_t info = table.Add(infos);
  const std::uint32_t target = table.AddString("");
  std::vector<std::uint8_t>& bytes = table.bytes();
  std::vector<std::uint8_t> header;
  for (std::uint32_t field : {kCtabFourCc, kHeaderSize, creator, versionToken,
                              static_cast<std::uint32_t>(entries.size()), info, 0u, target}) {
    Put32(&header, field);
  }
  std::copy(header.begin(), header.end(), bytes.begin());
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  if (bytes.size() / 4 > 0xFFFF) return {};
  return bytes;
}

bool ReadConstantTable(std::span<const std::uint8_t> bytes,
                       std::vector<ShaderConstantSymbol>* symbols, std::string* error) {
  symbols->clear();
  if (bytes.size() < 4 || bytes.size() % 4 != 0)
    return Fail(error, "not whole shader bytecode tokens");
  const std::uint32_t version = Get32(bytes, 0);
  bool found = false;
  // The comments among the instructions, up to the end token; checked
  // bytecode carries each instruction's length (shader model 2 and up).
  for (std::size_t at = 4; at + 4 <= bytes.size();) {
    const std::uint32_t token = Get32(bytes, at);
    if (token == kEndToken) break;
    const std::size_t length =
        (token & 0xFFFF) == kCommentOpcode ? token >> 16 : (token >> 24) & 0xF;
    const std::size_t next = at + 4 + length * 4;
    if (next > bytes.size()) return Fail(error, "an instruction runs past the end of the bytecode");
    if ((token & 0xFFFF) != kCommentOpcode || length == 0 || Get32(bytes, at + 4) != kCtabFourCc) {
      at = next;
      continue;
    }
    if (found) {
      symbols->clear();
      return Fail(error, "two constant tables");
    }
    found = true;
    // Offsets count from after the four-character code.
    const std::span<const std::uint8_t> table = bytes.subspan(at + 8, length * 4 - 4);
    const auto corrupt = [&](const std::string& cause) {
      symbols->clear();
      return Fail(error, "the constant table is corrupt: " + cause);
    };
    const auto stringAt = [&](std::uint32_t offset, std::string* text) {
      if (offset >= table.size()) return false;
      const auto* begin = table.data() + offset;
      const auto* end =
          static_cast<const std::uint8_t*>(std::memchr(begin, 0, table.size() - offset));
      if (!end) return false;
      text->assign(begin, end);
      return true;
    };
    if (table.size() < kHeaderSize || Get32(table, 0) != kHeaderSize)
      return corrupt("its header is not 28 bytes");
    if (Get32(table, 8) != version) return corrupt("it is for another shader version");
    const std::uint32_t count = Get32(table, 12);
    const std::uint32_t infos = Get32(table, 16);
    if (infos > table.size() || (table.size() - infos) / kEntrySize < count)
      return corrupt("its entries run past its end");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = infos + i * kEntrySize;
      ShaderConstantSymbol symbol;
      const std::uint32_t set = Get16(table, entry + 4);
      const std::uint32_t type = Get32(table, entry + 12);
      if (!stringAt(Get32(table, entry), &symbol.name))
        return corrupt("entry " + std::to_string(i) + " has no name");
      if (set >= sizeof kRegisterSets) return corrupt(symbol.name + " is in no register set");
      if (type > table.size() || table.size() - type < kTypeSize)
        return corrupt(symbol.name + " has no type");
      symbol.registerSet = kRegisterSets[set];
      symbol.registerIndex = static_cast<int>(Get16(table, entry + 6));
      symbol.registerCount = static_cast<int>(Get16(table, entry + 8));
      symbols->push_back(std::move(symbol));
    }
    at = next;
  }
  return true;
}

}  // namespace shadekit
