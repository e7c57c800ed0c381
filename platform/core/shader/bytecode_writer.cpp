#include "shader/bytecode_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "shader/constant_table.h"
#include "shader/register_types.h"
#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

constexpr std::uint32_t kDcl = 31, kDefB = 47, kDefI = 48, kDef = 81, kSinCos = 37;
// What a shader file may hold (LoadShaderFile's limit).
constexpr std::size_t kMaxBytecodeBytes = 1u << 20;

struct Instruction {
  const char* name;
  std::uint32_t opcode;
  bool destination;
  int sources;
  std::uint32_t controls = 0;
};

// The instructions of shader models 2 and 3 outside flow control.
constexpr Instruction kInstructions[] = {
    {"nop", 0, false, 0},     {"mov", 1, true, 1},          {"add", 2, true, 2},
    {"sub", 3, true, 2},      {"mad", 4, true, 3},          {"mul", 5, true, 2},
    {"rcp", 6, true, 1},      {"rsq", 7, true, 1},          {"dp3", 8, true, 2},
    {"dp4", 9, true, 2},      {"min", 10, true, 2},         {"max", 11, true, 2},
    {"slt", 12, true, 2},     {"sge", 13, true, 2},         {"exp", 14, true, 1},
    {"log", 15, true, 1},     {"lit", 16, true, 1},         {"dst", 17, true, 2},
    {"lrp", 18, true, 3},     {"frc", 19, true, 1},         {"m4x4", 20, true, 2},
    {"m4x3", 21, true, 2},    {"m3x4", 22, true, 2},        {"m3x3", 23, true, 2},
    {"m3x2", 24, true, 2},    {"dcl", kDcl, true, 0},       {"pow", 32, true, 2},
    {"crs", 33, true, 2},     {"sgn", 34, true, 3},         {"abs", 35, true, 1},
    {"nrm", 36, true, 1},     {"sincos", kSinCos, true, 1}, {"mova", 46, true, 1},
    {"defb", kDefB, true, 0}, {"defi", kDefI, true, 0},     {"texkill", 65, true, 0},
    {"texld", 66, true, 2},   {"texldp", 66, true, 2, 1},   {"texldb", 66, true, 2, 2},
    {"expp", 78, true, 1},    {"logp", 79, true, 1},        {"cnd", 80, true, 3},
    {"def", kDef, true, 0},   {"cmp", 88, true, 3},         {"dp2add", 90, true, 3},
    {"dsx", 91, true, 1},     {"dsy", 92, true, 1},         {"texldd", 93, true, 4},
    {"texldl", 95, true, 2}};

// Register names as listings spell them: fixed ones first, then prefixes
// that a number follows.
struct RegisterName {
  const char* name;
  RegisterType type;
  int number;  // -1: the number follows the name
};
constexpr RegisterName kRegisters[] = {{"oDepth", kDepthOut, 0},
                                       {"vFace", kMisc, 1},
                                       {"vPos", kMisc, 0},
                                       {"oPos", kRasterizerOut, 0},
                                       {"oFog", kRasterizerOut, 1},
                                       {"oPts", kRasterizerOut, 2},
                                       {"aL", kLoop, 0},
                                       {"oC", kColorOut, -1},
                                       {"oT", kOutput, -1},
                                       {"oD", kAttributeOut, -1},
                                       {"r", kTemp, -1},
                                       {"v", kInput, -1},
                                       {"c", kConst, -1},
                                       {"i", kConstInt, -1},
                                       {"b", kConstBool, -1},
                                       {"s", kSampler, -1},
                                       {"p", kPredicate, -1},
                                       {"o", kOutput, -1},
                                       {"a", kAddressOrTexture, -1},
                                       {"t", kAddressOrTexture, -1}};

// D3DDECLUSAGE in order, as dcl_ suffixes.
constexpr const char* kUsages[] = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool Whole(std::string_view text, std::uint32_t* value, std::uint32_t limit) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return status == std::errc() && end == text.data() + text.size() && *value <= limit;
}

std::uint32_t TypeBits(RegisterType type) {
  return (static_cast<std::uint32_t>(type) & 7) << 28 | (static_cast<std::uint32_t>(type) & 0x18)
                                                            << 8;
}

// One line's instruction, read and encoded; the first fault is kept.
class LineWriter {
 public:
  explicit LineWriter(int major) : major_(major) {}

  // The tokens of the statement, or nullopt with the cause.
  std::optional<std::vector<std::uint32_t>> Write(std::string_view statement) {
    const std::size_t space = std::min(statement.find_first_of(" \t"), statement.size());
    const std::string_view mnemonic = statement.substr(0, space);
    const std::string_view base = mnemonic.substr(0, std::min(mnemonic.find('_'), mnemonic.size()));
    std::string_view suffix = mnemonic.substr(base.size());
    const Instruction* instruction = nullptr;
    for (const Instruction& known : kInstructions) {
      if (base == known.name) instruction = &known;
    }
    if (!instruction) return Refuse("unknown instruction '" + std::string(mnemonic) + "'");
    std::vector<std::string_view> operands;
    const std::string_view rest = Trimmed(statement.substr(space));
    for (std::size_t at = 0; !rest.empty() && at <= rest.size();) {
      const std::size_t comma = std::min(rest.find(',', at), rest.size());
      operands.push_back(Trimmed(rest.substr(at, comma - at)));
      at = comma + 1;
    }
    std::vector<std::uint32_t> tokens{0};
    std::uint32_t controls = instruction->controls;
    const std::uint32_t opcode = instruction->opcode;
    std::uint32_t modifiers = 0;
    std::uint32_t declaration = 0;
    if (opcode == kDcl) {
      if (!Declaration(suffix, &declaration))
        return Refuse("unknown declaration '" + std::string(mnemonic) + "'");
      suffix = {};
    }
    for (; !suffix.empty();) {
      static constexpr std::pair<std::string_view, std::uint32_t> kModifiers[] = {{"_sat", 1},
                                                                                  {"_pp", 2}};
      bool known = false;
      for (const auto& [name, bit] : kModifiers) {
        if (suffix.starts_with(name)) {
          modifiers |= bit;
          suffix.remove_prefix(name.size());
          known = true;
          break;
        }
      }
      if (!known) return Refuse("unknown modifier '" + std::string(suffix) + "'");
    }
    int sources = instruction->sources;
    if (opcode == kSinCos && major_ < 3) sources = 3;  // the two constants of shader model 2
    const std::size_t wanted = (instruction->destination ? 1u : 0u) +
                               static_cast<std::size_t>(sources) +
                               (opcode == kDef || opcode == kDefI ? 4u
                                : opcode == kDefB                 ? 1u
                                                                  : 0u);
    if (operands.size() != wanted) {
      return Refuse(std::string(base) + " takes " + std::to_string(wanted) + " operands, not " +
                    std::to_string(operands.size()));
    }
    if (opcode == kDcl) tokens.push_back(declaration);
    std::size_t next = 0;
    if (instruction->destination && !Destination(operands[next++], modifiers, &tokens))
      return std::nullopt;
    if (opcode == kDcl && (((tokens[2] >> 28 & 7) | (tokens[2] >> 8 & 0x18)) == kSampler) !=
                              ((declaration & 0x78000000u) != 0)) {
      return Refuse("a sampler type declares a sampler, a usage any other register");
    }
    if (opcode == kDef || opcode == kDefI) {
      for (; next < operands.size(); ++next) {
        std::uint32_t value = 0;
        if (!Number(operands[next], opcode == kDef, &value)) return std::nullopt;
        tokens.push_back(value);
      }
    } else if (opcode == kDefB) {
      if (operands[next] != "true" && operands[next] != "false")
        return Refuse("defb takes true or false, not '" + std::string(operands[next]) + "'");
      tokens.push_back(operands[next] == "true" ? 1 : 0);
    } else {
      for (; next < operands.size(); ++next) {
        if (!Source(operands[next], true, &tokens)) return std::nullopt;
      }
    }
    tokens[0] =
        opcode | (controls & 0xFF) << 16 | static_cast<std::uint32_t>(tokens.size() - 1) << 24;
    if (tokens.size() - 1 > 0xF) return Refuse("too many operand tokens");
    return tokens;
  }

  const std::string& cause() const { return cause_; }

 private:
  std::nullopt_t Refuse(std::string cause) {
    cause_ = std::move(cause);
    return std::nullopt;
  }
  bool Fault(std::string cause) {
    cause_ = std::move(cause);
    return false;
  }

  // "", "_texcoord2", "_2d": the dcl's usage token.
  bool Declaration(std::string_view suffix, std::uint32_t* token) const {
    *token = 0x80000000u;
    if (suffix.empty()) return true;
    suffix.remove_prefix(1);
    static constexpr std::pair<std::string_view, std::uint32_t> kSamplerTypes[] = {
        {"2d", 2}, {"cube", 3}, {"volume", 4}};
    for (const auto& [name, type] : kSamplerTypes) {
      if (suffix == name) {
        *token |= type << 27;
        return true;
      }
    }
    for (std::uint32_t usage = 0; usage < std::size(kUsages); ++usage) {
      const std::string_view name = kUsages[usage];
      if (!suffix.starts_with(name)) continue;
      const std::string_view digits = suffix.substr(name.size());
      std::uint32_t index = 0;
      if (!digits.empty() && !Whole(digits, &index, 15)) continue;  // positiont is not position
      *token |= usage | index << 16;
      return true;
    }
    return false;
  }

  // The register at the start of text: its type and number, and what follows.
  bool Register(std::string_view* text, RegisterType* type, std::uint32_t* number) {
    for (const RegisterName& name : kRegisters) {
      if (!text->starts_with(name.name)) continue;
      const std::string_view after = text->substr(std::strlen(name.name));
      *type = name.type;
      if (name.number >= 0) {
        *number = static_cast<std::uint32_t>(name.number);
        *text = after;
        return true;
      }
      std::size_t digits = 0;
      while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
      if (digits == 0 && name.type == kConst && after.starts_with('[')) {
        *number = 0;  // c[a0.x + N]: the number comes with the address
        *text = after;
        return true;
      }
      if (digits == 0) continue;
      if (!Whole(after.substr(0, digits), number, 2047))
        return Fault("register number out of range in '" + std::string(*text) + "'");
      *text = after.substr(digits);
      return true;
    }
    return Fault("unknown register '" + std::string(*text) + "'");
  }

  bool Destination(std::string_view text, std::uint32_t modifiers,
                   std::vector<std::uint32_t>* tokens) {
    const std::string operand(text);
    RegisterType type{};
    std::uint32_t number = 0;
    if (!Register(&text, &type, &number)) return false;
    std::uint32_t mask = 0xF;
    if (text.starts_with('.')) {
      text.remove_prefix(1);
      mask = 0;
      int last = -1;
      for (char c : text) {
        const int component = Component(c);
        if (component <= last) return Fault("write mask out of order in '" + operand + "'");
        mask |= 1u << component;
        last = component;
      }
      if (text.empty() || text.size() > 4) return Fault("wrong write mask in '" + operand + "'");
    } else if (!text.empty()) {
      return Fault("cannot read the destination '" + operand + "'");
    }
    // The one-component outputs take the whole mask, as the core's
    // assembler writes them whatever mask the listing gives.
    if (type == kDepthOut || (type == kRasterizerOut && number != 0)) mask = 0xF;
    tokens->push_back(0x80000000u | number | mask << 16 | modifiers << 20 | TypeBits(type));
    return true;
  }

  bool Source(std::string_view text, bool relativeAllowed, std::vector<std::uint32_t>* tokens) {
    const std::string operand(text);
    std::uint32_t modifier = 0;
    if (text.starts_with('-')) {
      modifier = 1;
      text.remove_prefix(1);
    }
    RegisterType type{};
    std::uint32_t number = 0;
    if (!Register(&text, &type, &number)) return false;
    if (text.starts_with("_abs")) {
      modifier = modifier ? 0xC : 0xB;
      text.remove_prefix(4);
    }
    std::vector<std::uint32_t> address;
    if (text.starts_with('[')) {
      const std::size_t close = text.find(']');
      if (!relativeAllowed || close == std::string_view::npos)
        return Fault("cannot read the relative address in '" + operand + "'");
      std::string_view inside = text.substr(1, close - 1);
      const std::size_t plus = inside.find('+');
      if (plus != std::string_view::npos) {
        std::uint32_t offset = 0;
        if (number != 0 || !Whole(Trimmed(inside.substr(plus + 1)), &offset, 2047))
          return Fault("wrong relative offset in '" + operand + "'");
        number += offset;
        inside = inside.substr(0, plus);
      }
      if (!Source(Trimmed(inside), false, &address)) return false;
      text.remove_prefix(close + 1);
    }
    std::uint32_t swizzle = 0xE4;  // .xyzw
    if (text.starts_with('.')) {
      text.remove_prefix(1);
      if (text.empty() || text.size() > 4) return Fault("wrong swizzle in '" + operand + "'");
      swizzle = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int component = Component(text[std::min(i, text.size() - 1)]);
        if (component < 0) return Fault("wrong swizzle in '" + operand + "'");
        swizzle |= static_cast<std::uint32_t>(component) << (2 * i);
      }
    } else if (!text.empty()) {
      return Fault("cannot read the source '" + operand + "'");
    }
    tokens->push_back(0x80000000u | number | (address.empty() ? 0u : 1u << 13) | swizzle << 16 |
                      modifier << 24 | TypeBits(type));
    tokens->insert(tokens->end(), address.begin(), address.end());
    return true;
  }

  static int Component(char c) {
    switch (c) {
      case 'x':
      case 'r': return 0;
      case 'y':
      case 'g': return 1;
      case 'z':
      case 'b': return 2;
      case 'w':
      case 'a': return 3;
      default: return -1;
    }
  }

  // A def value: a float (with . or an exponent) or a whole number, as the
  // core's assembler reads them: a whole number is negated before it becomes
  // a float, so "-0" is zero.
  bool Number(std::string_view text, bool floating, std::uint32_t* token) {
    const std::string operand(text);
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    if (text.find_first_of(".eE") != std::string_view::npos) {
      float value = 0;
      const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (!floating || status != std::errc() || end != text.data() + text.size())
        return Fault("cannot read the number '" + operand + "'");
      value = negative ? -value : value;
      std::memcpy(token, &value, sizeof value);
      return true;
    }
    std::int32_t whole = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (text.empty() || status != std::errc() || end != text.data() + text.size())
      return Fault("cannot read the number '" + operand + "'");
    whole = negative ? -whole : whole;
    if (floating) {
      const float value = static_cast<float>(whole);
      std::memcpy(token, &value, sizeof value);
    } else {
      *token = static_cast<std::uint32_t>(whole);
    }
    return true;
  }

  int major_;
  std::string cause_;
};

void Append(std::vector<std::uint8_t>* bytes, std::uint32_t token) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes->push_back(static_cast<std::uint8_t>(token >> shift));
}

}  // namespace

bool WriteShaderBytecode(std::string_view listing, std::vector<std::uint8_t>* bytes,
                         std::vector<AssemblyError>* errors) {
  errors->clear();
  bytes->clear();
  std::vector<ConstantTableEntry> table;
  std::vector<std::uint32_t> tokens;
  std::vector<int> instructionLines;  // the line of each instruction, the version's first
  std::optional<LineWriter> writer;
  std::uint32_t version = 0;
  int line = 0;
  for (std::size_t start = 0; start <= listing.size(); ++line) {
    const std::size_t end = std::min(listing.find('\n', start), listing.size());
    const std::string_view text = listing.substr(start, end - start);
    start = end + 1;
    ConstantTableEntry entry;
    bool malformed = false;
    if (ParseConstantTableLine(text, &entry, &malformed)) {
      table.push_back(std::move(entry));
      continue;
    }
    if (malformed) {
      errors->push_back({line + 1, "a constant table line that does not read"});
      continue;
    }
    const std::string_view statement =
        Trimmed(text.substr(0, std::min(text.find(';'), text.find("//"))));
    if (statement.empty()) continue;
    if (!writer) {
      const bool pixel = statement.starts_with("ps_");
      std::uint32_t major = 0, minor = 0;
      const std::size_t underscore = statement.find('_', 3);
      if ((!pixel && !statement.starts_with("vs_")) || underscore == std::string_view::npos ||
          !Whole(statement.substr(3, underscore - 3), &major, 3) || major < 2 ||
          !Whole(statement.substr(underscore + 1), &minor, 0)) {
        errors->push_back({line + 1, "expected the version: vs_2_0, vs_3_0, ps_2_0 or ps_3_0"});
        return false;
      }
      version = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | major << 8 | minor;
      writer.emplace(static_cast<int>(major));
      instructionLines.push_back(line + 1);
      continue;
    }
    const auto written = writer->Write(statement);
    if (!written) {
      errors->push_back({line + 1, writer->cause()});
      continue;
    }
    tokens.insert(tokens.end(), written->begin(), written->end());
    instructionLines.push_back(line + 1);
  }
  if (!writer) errors->push_back({1, "expected the version: vs_2_0, vs_3_0, ps_2_0 or ps_3_0"});
  if (!errors->empty()) return false;

  Append(bytes, version);
  std::vector<std::uint8_t> comment;
  if (table.empty()) {
    comment.assign(kConstantTableCreator,
                   kConstantTableCreator + std::strlen(kConstantTableCreator));
    comment.resize((comment.size() + 3) / 4 * 4, 0);
  } else {
    comment = ConstantTableData(table, version);
    if (comment.empty()) {
      errors->push_back({instructionLines[0], "the constant table is larger than a comment holds"});
      return false;
    }
  }
  Append(bytes, 0xFFFEu | static_cast<std::uint32_t>(comment.size() / 4) << 16);
  bytes->insert(bytes->end(), comment.begin(), comment.end());
  for (std::uint32_t token : tokens) Append(bytes, token);
  Append(bytes, 0x0000FFFFu);
  if (bytes->size() > kMaxBytecodeBytes) {
    errors->push_back({instructionLines.back(), "the bytecode is " + std::to_string(bytes->size()) +
                                                    " bytes, more than a shader file may hold"});
    bytes->clear();
    return false;
  }
  ShaderFault fault;
  std::string cause;
  if (!CheckShaderBytecode(*bytes,
                           (version >> 16) == 0xFFFF ? ShaderKind::Pixel : ShaderKind::Vertex, 300,
                           nullptr, &cause, &fault)) {
    const std::size_t at = static_cast<std::size_t>(fault.instruction + 1);
    errors->push_back({instructionLines[std::min(at, instructionLines.size() - 1)],
                       fault.instruction < 0 ? cause : fault.instructionName + ": " + fault.cause});
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace shadekit
