#include "shader/shader_preshader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace shadekit {
namespace {

// Token layout of Direct3D 9 shader bytecode (d3d9types.h).
constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kEndToken = 0x0000FFFF;
constexpr std::uint32_t kPredicatedBit = 1u << 28;
constexpr std::uint32_t kRelativeBit = 1u << 13;
constexpr std::uint32_t kParameterBit = 0x80000000u;
constexpr std::uint32_t kIdentitySwizzle = 0xE4;  // .xyzw

enum Opcode : std::uint32_t {
  kNop = 0,
  kMov = 1,
  kAdd = 2,
  kSub = 3,
  kMad = 4,
  kMul = 5,
  kMin = 10,
  kMax = 11,
  kSlt = 12,
  kSge = 13,
  kLrp = 18,
  kFrc = 19,
  kM4x4 = 20,
  kM4x3 = 21,
  kM3x4 = 22,
  kM3x3 = 23,
  kM3x2 = 24,
  kCall = 25,
  kCallnz = 26,
  kLoop = 27,
  kRet = 28,
  kEndloop = 29,
  kLabel = 30,
  kDcl = 31,
  kRep = 38,
  kEndrep = 39,
  kIf = 40,
  kIfc = 41,
  kElse = 42,
  kEndif = 43,
  kBreak = 44,
  kBreakc = 45,
  kDefb = 47,
  kDefi = 48,
  kAbs = 35,
  kTexkill = 65,
  kDef = 81,
  kCmp = 88,
  kSetp = 94,
  kBreakp = 96,
  kTexld = 66,
  kTexldd = 93,
  kTexldl = 95,
};
enum RegisterType : int { kTemp = 0, kConst = 2 };
enum SourceModifier : std::uint32_t {
  kNone = 0,
  kNegate = 1,
  kAbsolute = 11,
  kAbsoluteNegate = 12
};

int TypeOf(std::uint32_t token) {
  return static_cast<int>(((token >> 28) & 7) | ((token >> 8) & 0x18));
}
int NumberOf(std::uint32_t token) { return static_cast<int>(token & 0x7FF); }
std::uint32_t WithRegister(std::uint32_t token, int type, int number) {
  const auto t = static_cast<std::uint32_t>(type);
  return (token & ~(0x70000000u | 0x1800u | 0x7FFu)) | ((t & 7) << 28) | ((t & 0x18) << 8) |
         static_cast<std::uint32_t>(number);
}
int SwizzleOf(std::uint32_t source, int component) {
  return static_cast<int>((source >> (16 + 2 * component)) & 3);
}
std::uint32_t MaskOf(std::uint32_t destination) { return (destination >> 16) & 0xF; }
std::uint32_t WithMask(std::uint32_t destination, std::uint32_t mask) {
  return (destination & ~0xF0000u) | (mask << 16);
}

bool IsFlowControl(std::uint32_t opcode) {
  switch (opcode) {
    case kCall:
    case kCallnz:
    case kLoop:
    case kRet:
    case kEndloop:
    case kLabel:
    case kRep:
    case kEndrep:
    case kIf:
    case kIfc:
    case kElse:
    case kEndif:
    case kBreak:
    case kBreakc:
    case kSetp:
    case kBreakp: return true;
    default: return false;
  }
}
bool IsComponentWise(std::uint32_t opcode) {
  switch (opcode) {
    case kMov:
    case kAdd:
    case kSub:
    case kMad:
    case kMul:
    case kMin:
    case kMax:
    case kSlt:
    case kSge:
    case kLrp:
    case kFrc:
    case kAbs:
    case kCmp: return true;
    default: return false;
  }
}
std::optional<Preshader::Step::Operation> LiftedOperation(std::uint32_t opcode) {
  using Operation = Preshader::Step::Operation;
  switch (opcode) {
    case kMov: return Operation::Mov;
    case kAdd: return Operation::Add;
    case kSub: return Operation::Sub;
    case kMul: return Operation::Mul;
    case kMin: return Operation::Min;
    case kMax: return Operation::Max;
    default: return std::nullopt;
  }
}
// Rows of the matrix a matrix instruction reads from consecutive registers.
int MatrixRows(std::uint32_t opcode) {
  switch (opcode) {
    case kM4x4:
    case kM3x4: return 4;
    case kM4x3:
    case kM3x3: return 3;
    case kM3x2: return 2;
    default: return 0;
  }
}

constexpr int kTemps = 32;

class Lifter {
 public:
  Lifter(std::vector<std::uint32_t> tokens, int constantCount)
      : in_(std::move(tokens)), constantCount_(constantCount) {}

  bool Run(std::vector<std::uint32_t>* out, bool* lifted);
  std::vector<Preshader::Step> steps;
  Preshader::Definitions definitions;
  int registerCount = kTemps;

 private:
  bool Scan();
  bool Lift(std::size_t at, std::uint32_t opcode, std::size_t length);
  // mad d, a, b, x with a * b known in every component d takes and x not:
  // the product is made here and the GPU adds x. llvmpipe runs a mad as a
  // product and a sum, each rounded, as the CPU does. *done: rewritten.
  bool SplitProduct(std::size_t at, const std::vector<std::uint32_t>& sources, bool* done);
  bool UniformAt(std::uint32_t source, int component) const {
    const int type = TypeOf(source);
    if (type == kConst) return true;
    return type == kTemp && uniform_[NumberOf(source)][SwizzleOf(source, component)];
  }
  // Known when the shader is built: from its defs alone.
  bool LiteralAt(std::uint32_t source, int component) const {
    const int type = TypeOf(source);
    if (type == kConst) return defined_[static_cast<std::size_t>(NumberOf(source))];
    return type == kTemp && literal_[NumberOf(source)][SwizzleOf(source, component)];
  }
  // The source of a GPU instruction reading `components` (bit per swizzled
  // component): reads a capture where all it reads is known here, and makes
  // the GPU register hold the known part where only some is (or all of it,
  // where the instruction takes no constant there).
  bool Resolve(std::uint32_t* source, unsigned components, bool constantAllowed = true);
  // The constant register that gets the preshader register's value at this
  // point (versioned: the value of a temporary, shared by its readers), or a
  // def of it where it is literal.
  std::optional<int> CaptureOf(int preshaderRegister, bool versioned, bool literal);
  void DefineLiterals();
  void DropUnread();  // steps whose results no capture reads
  Preshader::Source LiftedSource(std::uint32_t source) const;
  void Emit(std::initializer_list<std::uint32_t> tokens) { out_.insert(out_.end(), tokens); }
  void WroteTemp(int number, unsigned mask, bool known, unsigned literal) {
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1u << c))) continue;
      uniform_[number][c] = known;
      literal_[number][c] = (literal & (1u << c)) != 0;
    }
    ++version_[number];
  }

  std::vector<std::uint32_t> in_;
  std::vector<std::uint32_t> out_;
  int constantCount_;
  std::vector<bool> usedConstants_;
  int nextFree_ = 0;
  std::vector<bool> defined_;  // constant registers the shader defs
  bool uniform_[kTemps][4] = {};
  bool literal_[kTemps][4] = {};
  int version_[kTemps] = {};
  // (register, version, literal) -> constant register
  std::map<std::tuple<int, int, bool>, int> captures_;
  std::vector<int> literalSlots_;
  std::size_t firstInstruction_ = 0;  // where the new defs go in out_
  bool liftedAny_ = false;
};

bool Lifter::Scan() {
  usedConstants_.assign(static_cast<std::size_t>(constantCount_), false);
  defined_.assign(static_cast<std::size_t>(constantCount_), false);
  auto use = [&](int number) {
    if (number >= 0 && number < constantCount_)
      usedConstants_[static_cast<std::size_t>(number)] = true;
  };
  for (std::size_t i = 1; i < in_.size();) {
    const std::uint32_t token = in_[i];
    if (token == kEndToken) break;
    const std::uint32_t opcode = token & 0xFFFF;
    if (opcode == kCommentOpcode) {
      i += 1 + ((token >> 16) & 0x7FFF);
      continue;
    }
    const std::size_t length = (token >> 24) & 0xF;
    if (i + length >= in_.size()) return false;
    if (IsFlowControl(opcode) || (token & kPredicatedBit)) return false;
    if (opcode == kDefi || opcode == kDefb) return false;  // only flow control reads them
    const bool declaration = opcode == kDcl || opcode == kDef;
    for (std::size_t p = 1; p <= length; ++p) {
      if (opcode == kDef && p > 1) break;  // the four values
      const std::uint32_t parameter = in_[i + p];
      if (!(parameter & kParameterBit)) return false;
      if (opcode == kDcl && p == 1) continue;  // the usage token
      if (!declaration && (parameter & kRelativeBit)) return false;
      if (TypeOf(parameter) == kConst) use(NumberOf(parameter));
      if (!declaration && p > 1 && TypeOf(parameter) == kTemp && NumberOf(parameter) >= kTemps)
        return false;
    }
    if (!declaration && length > 0 && TypeOf(in_[i + 1]) == kTemp && NumberOf(in_[i + 1]) >= kTemps)
      return false;
    if (const int rows = MatrixRows(opcode); rows > 0) {
      if (length < 3 || TypeOf(in_[i + 3]) != kConst) return false;
      for (int row = 1; row < rows; ++row) use(NumberOf(in_[i + 3]) + row);
    }
    if (opcode == kDef) {
      std::array<float, 4> values{};
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t bits = in_[i + 2 + static_cast<std::size_t>(c)];
        static_assert(sizeof(float) == sizeof(bits));
        std::memcpy(&values[static_cast<std::size_t>(c)], &bits, sizeof bits);
      }
      definitions.emplace_back(NumberOf(in_[i + 1]), values);
      if (NumberOf(in_[i + 1]) < constantCount_)
        defined_[static_cast<std::size_t>(NumberOf(in_[i + 1]))] = true;
    }
    i += 1 + length;
  }
  nextFree_ = constantCount_ - 1;
  return true;
}

std::optional<int> Lifter::CaptureOf(int preshaderRegister, bool versioned, bool literal) {
  const std::tuple<int, int, bool> key{
      preshaderRegister, versioned ? version_[preshaderRegister] : -1 - preshaderRegister, literal};
  if (const auto found = captures_.find(key); versioned && found != captures_.end())
    return found->second;
  while (nextFree_ >= 0 && usedConstants_[static_cast<std::size_t>(nextFree_)]) --nextFree_;
  if (nextFree_ < 0) return std::nullopt;
  const int slot = nextFree_--;
  captures_[key] = slot;
  if (literal) literalSlots_.push_back(slot);
  Preshader::Step capture{Preshader::Step::Operation::Capture, slot, 15, false, {}};
  capture.sources[0] = {false, preshaderRegister, {0, 1, 2, 3}, false, false};
  steps.push_back(capture);
  return slot;
}

bool Lifter::Resolve(std::uint32_t* source, unsigned components, bool constantAllowed) {
  if (TypeOf(*source) != kTemp) return true;
  const int number = NumberOf(*source);
  unsigned known = 0, literal = 0;
  for (int c = 0; c < 4; ++c) {
    if (uniform_[number][c]) known |= 1u << c;
    if (literal_[number][c]) literal |= 1u << c;
  }
  if ((known & components) == 0) return true;
  const std::optional<int> slot =
      CaptureOf(number, true, (literal & known & components) == (known & components));
  if (!slot) return false;
  if ((known & components) == components && constantAllowed) {
    *source = WithRegister(*source, kConst, *slot);
    return true;
  }
  // Some of what it reads is known: the GPU register gets that part first.
  const unsigned mask = known & components;
  Emit({kMov | (2u << 24), kParameterBit | WithMask(WithRegister(0, kTemp, number), mask),
        kParameterBit | WithRegister(kIdentitySwizzle << 16, kConst, *slot)});
  return true;
}

Preshader::Source Lifter::LiftedSource(std::uint32_t source) const {
  Preshader::Source lifted;
  lifted.fromConstants = TypeOf(source) == kConst;
  lifted.index = NumberOf(source);
  for (int c = 0; c < 4; ++c)
    lifted.swizzle[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(SwizzleOf(source, c));
  const std::uint32_t modifier = (source >> 24) & 0xF;
  lifted.negate = modifier == kNegate || modifier == kAbsoluteNegate;
  lifted.absolute = modifier == kAbsolute || modifier == kAbsoluteNegate;
  return lifted;
}

bool Lifter::SplitProduct(std::size_t at, const std::vector<std::uint32_t>& sources, bool* done) {
  const std::uint32_t destination = in_[at + 1];
  const std::uint32_t mask = MaskOf(destination);
  bool product = true, literal = true, addend = true;
  for (std::size_t s = 0; s < 2; ++s) {
    const std::uint32_t modifier = (sources[s] >> 24) & 0xF;
    product &= modifier == kNone || modifier == kNegate || modifier == kAbsolute ||
               modifier == kAbsoluteNegate;
  }
  for (int c = 0; c < 4; ++c) {
    if (!(mask & (1u << c))) continue;
    product &= UniformAt(sources[0], c) && UniformAt(sources[1], c);
    literal &= LiteralAt(sources[0], c) && LiteralAt(sources[1], c);
    addend &= UniformAt(sources[2], c);
  }
  if (!product || addend) return true;
  const int target = registerCount++;
  Preshader::Step step{Preshader::Step::Operation::Mul,
                       target,
                       static_cast<std::uint8_t>(mask),
                       false,
                       {LiftedSource(sources[0]), LiftedSource(sources[1])}};
  steps.push_back(step);
  liftedAny_ = true;
  const std::optional<int> slot = CaptureOf(target, false, literal);
  if (!slot) return false;
  std::uint32_t rest = sources[2];
  unsigned components = 0;
  for (int c = 0; c < 4; ++c) {
    if (mask & (1u << c)) components |= 1u << SwizzleOf(rest, c);
  }
  if (!Resolve(&rest, components)) return false;
  Emit({(in_[at] & ~(0xFu << 24) & ~0xFFFFu) | kAdd | (3u << 24), destination,
        kParameterBit | WithRegister(kIdentitySwizzle << 16, kConst, *slot), rest});
  WroteTemp(NumberOf(destination), mask, false, 0);
  *done = true;
  return true;
}

bool Lifter::Lift(std::size_t at, std::uint32_t opcode, std::size_t length) {
  const std::uint32_t destination = in_[at + 1];
  std::vector<std::uint32_t> sources(in_.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                     in_.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
  const std::uint32_t mask = MaskOf(destination);
  const bool toTemp = TypeOf(destination) == kTemp;
  const bool saturate = ((destination >> 20) & 1) != 0;
  if ((destination >> 24) & 0xF) return false;  // shift scale: shader model 1 only

  if (opcode == kMad && toTemp && sources.size() == 3) {
    bool done = false;
    if (!SplitProduct(at, sources, &done)) return false;
    if (done) return true;
  }

  unsigned known = 0;    // destination components computed here
  unsigned literal = 0;  // of those, the ones known already now
  const auto operation = LiftedOperation(opcode);
  if (operation && sources.size() <= 2) {
    const bool plainModifiers = std::all_of(sources.begin(), sources.end(), [](std::uint32_t s) {
      const std::uint32_t modifier = (s >> 24) & 0xF;
      return modifier == kNone || modifier == kNegate || modifier == kAbsolute ||
             modifier == kAbsoluteNegate;
    });
    for (int c = 0; plainModifiers && c < 4; ++c) {
      if (!(mask & (1u << c))) continue;
      if (std::all_of(sources.begin(), sources.end(),
                      [&](std::uint32_t s) { return UniformAt(s, c); }))
        known |= 1u << c;
      if (std::all_of(sources.begin(), sources.end(),
                      [&](std::uint32_t s) { return LiteralAt(s, c); }))
        literal |= 1u << c;
    }
  }
  const unsigned varying = mask & ~known;

  // The GPU part reads its sources as they are before this instruction.
  std::vector<std::uint32_t> rewritten = sources;
  if (varying) {
    // Texture coordinates stay registers.
    const bool sampling = opcode == kTexld || opcode == kTexldd || opcode == kTexldl;
    for (std::uint32_t& source : rewritten) {
      unsigned components = 0;
      for (int c = 0; c < 4; ++c) {
        if (!IsComponentWise(opcode) || (varying & (1u << c)))
          components |= 1u << SwizzleOf(source, c);
      }
      if (!Resolve(&source, components, !sampling)) return false;
    }
  }
  if (known) {
    liftedAny_ = true;
    const int target = toTemp ? NumberOf(destination) : registerCount++;
    Preshader::Step step{*operation, target, static_cast<std::uint8_t>(known), saturate, {}};
    for (std::size_t s = 0; s < sources.size(); ++s) step.sources[s] = LiftedSource(sources[s]);
    steps.push_back(step);
    if (toTemp) {
      WroteTemp(target, known, true, literal & known);
    } else {
      // An output register: the GPU moves the result in.
      const std::optional<int> slot = CaptureOf(target, false, (literal & known) == known);
      if (!slot) return false;
      Emit({kMov | (2u << 24), WithMask(destination & ~(0xFu << 20), known),
            kParameterBit | WithRegister(kIdentitySwizzle << 16, kConst, *slot)});
    }
  }
  if (varying) {
    out_.push_back(in_[at]);
    out_.push_back(WithMask(destination, varying));
    out_.insert(out_.end(), rewritten.begin(), rewritten.end());
    if (toTemp) WroteTemp(NumberOf(destination), varying, false, 0);
  }
  return true;
}

bool Lifter::Run(std::vector<std::uint32_t>* out, bool* lifted) {
  if (!Scan()) return false;
  out_.push_back(in_[0]);
  for (std::size_t i = 1; i < in_.size();) {
    const std::uint32_t token = in_[i];
    const std::uint32_t opcode = token & 0xFFFF;
    if (opcode != kCommentOpcode && firstInstruction_ == 0) firstInstruction_ = out_.size();
    if (token == kEndToken) {
      out_.push_back(token);
      break;
    }
    const std::size_t length =
        opcode == kCommentOpcode ? (token >> 16) & 0x7FFF : (token >> 24) & 0xF;
    const bool copy = opcode == kCommentOpcode || opcode == kDcl || opcode == kDef ||
                      opcode == kNop || length == 0;
    if (copy) {
      out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(i),
                  in_.begin() + static_cast<std::ptrdiff_t>(i + 1 + length));
    } else if (opcode == kTexkill) {
      // It reads the register its one parameter names, all four components.
      std::uint32_t tested = WithRegister(kParameterBit | (kIdentitySwizzle << 16),
                                          TypeOf(in_[i + 1]), NumberOf(in_[i + 1]));
      if (!Resolve(&tested, 15, false)) return false;
      out_.push_back(token);
      out_.push_back(in_[i + 1]);
    } else if (!Lift(i, opcode, length)) {
      return false;
    }
    i += 1 + length;
  }
  DefineLiterals();
  DropUnread();
  *out = std::move(out_);
  *lifted = liftedAny_;
  return true;
}

void Lifter::DefineLiterals() {
  if (literalSlots_.empty()) return;
  // Literal values depend on the defs alone, so any constants give them.
  const Preshader once(steps, definitions, registerCount);
  std::vector<std::array<float, 4>> constants(static_cast<std::size_t>(constantCount_));
  once.Run(constants);
  std::vector<std::uint32_t> defs;
  for (const int slot : literalSlots_) {
    defs.push_back(kDef | (5u << 24));
    defs.push_back(kParameterBit | WithMask(WithRegister(0, kConst, slot), 15));
    for (const float value : constants[static_cast<std::size_t>(slot)]) {
      std::uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      defs.push_back(bits);
    }
  }
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(firstInstruction_), defs.begin(),
              defs.end());
  std::erase_if(steps, [&](const Preshader::Step& step) {
    return step.operation == Preshader::Step::Operation::Capture &&
           std::find(literalSlots_.begin(), literalSlots_.end(), step.destination) !=
               literalSlots_.end();
  });
}

void Lifter::DropUnread() {
  std::vector<unsigned> read(static_cast<std::size_t>(registerCount), 0);
  std::vector<Preshader::Step> kept;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    unsigned components = step->mask;
    if (step->operation != Preshader::Step::Operation::Capture) {
      unsigned& needed = read[static_cast<std::size_t>(step->destination)];
      components = step->mask & needed;
      if (!components) continue;
      needed &= ~step->mask;
    }
    for (const Preshader::Source& source : step->sources) {
      if (source.fromConstants) continue;
      for (int c = 0; c < 4; ++c) {
        if (components & (1u << c))
          read[static_cast<std::size_t>(source.index)] |=
              1u << source.swizzle[static_cast<std::size_t>(c)];
      }
    }
    kept.push_back(*step);
  }
  steps.assign(kept.rbegin(), kept.rend());
}

}  // namespace

Preshader::Preshader(std::vector<Step> steps, Definitions definitions, int registerCount)
    : steps_(std::move(steps)),
      definitions_(std::move(definitions)),
      registerCount_(registerCount) {
  int highest = -1;
  for (const Step& step : steps_) {
    if (step.operation == Step::Operation::Capture) {
      highest = std::max(highest, step.destination);
      results_.emplace_back(step.destination, std::array<float, 4>{});
      continue;
    }
    for (const Source& source : step.sources) {
      if (!source.fromConstants) continue;
      highest = std::max(highest, source.index);
      const bool defined = std::any_of(definitions_.begin(), definitions_.end(),
                                       [&](const auto& def) { return def.first == source.index; });
      if (!defined && std::find(reads_.begin(), reads_.end(), source.index) == reads_.end())
        reads_.push_back(source.index);
    }
  }
  scratch_.resize(static_cast<std::size_t>(highest + 1));
  lastReads_.resize(reads_.size());
}

const Preshader::Registers& Preshader::Results(std::span<const std::array<float, 4>> constants) {
  bool same = haveResults_;
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    const auto index = static_cast<std::size_t>(reads_[i]);
    const std::array<float, 4> value =
        index < constants.size() ? constants[index] : std::array<float, 4>{};
    if (same && std::memcmp(value.data(), lastReads_[i].data(), sizeof value) == 0) continue;
    same = false;
    lastReads_[i] = value;
  }
  if (same) return results_;
  for (std::size_t i = 0; i < reads_.size(); ++i)
    scratch_[static_cast<std::size_t>(reads_[i])] = lastReads_[i];
  Run(scratch_);
  for (auto& [index, value] : results_) value = scratch_[static_cast<std::size_t>(index)];
  haveResults_ = true;
  return results_;
}

std::vector<int> Preshader::ResultRegisters() const {
  std::vector<int> registers;
  for (const auto& [index, value] : results_) registers.push_back(index);
  return registers;
}

void Preshader::Run(std::span<std::array<float, 4>> constants) const {
  for (const auto& [index, values] : definitions_) {
    if (index >= 0 && static_cast<std::size_t>(index) < constants.size())
      constants[static_cast<std::size_t>(index)] = values;
  }
  std::array<std::array<float, 4>, 64> registers{};
  std::vector<std::array<float, 4>> more;
  std::span<std::array<float, 4>> file(registers);
  if (registerCount_ > static_cast<int>(registers.size())) {
    more.resize(static_cast<std::size_t>(registerCount_));
    file = more;
  }
  auto read = [&](const Source& source, int component) {
    const std::array<float, 4>& from = source.fromConstants
                                           ? constants[static_cast<std::size_t>(source.index)]
                                           : file[static_cast<std::size_t>(source.index)];
    float value = from[source.swizzle[static_cast<std::size_t>(component)]];
    if (source.absolute) value = std::fabs(value);
    return source.negate ? -value : value;
  };
  for (const Step& step : steps_) {
    if (step.operation == Step::Operation::Capture) {
      constants[static_cast<std::size_t>(step.destination)] =
          file[static_cast<std::size_t>(step.sources[0].index)];
      continue;
    }
    // Every component reads the sources as they were before the step, as a
    // GPU does: a swizzle may read the register the step writes.
    std::array<float, 4> target = file[static_cast<std::size_t>(step.destination)];
    for (int c = 0; c < 4; ++c) {
      if (!(step.mask & (1u << c))) continue;
      const float a = read(step.sources[0], c);
      float value = a;
      switch (step.operation) {
        case Step::Operation::Mov: break;
        case Step::Operation::Add: value = a + read(step.sources[1], c); break;
        case Step::Operation::Sub: value = a - read(step.sources[1], c); break;
        case Step::Operation::Mul: value = a * read(step.sources[1], c); break;
        // As GLSL's min and max, which the translation uses.
        case Step::Operation::Min: {
          const float b = read(step.sources[1], c);
          value = b < a ? b : a;
          break;
        }
        case Step::Operation::Max: {
          const float b = read(step.sources[1], c);
          value = a < b ? b : a;
          break;
        }
        case Step::Operation::Capture: break;
      }
      if (step.saturate) value = std::min(std::max(value, 0.0f), 1.0f);
      target[static_cast<std::size_t>(c)] = value;
    }
    file[static_cast<std::size_t>(step.destination)] = target;
  }
}

bool LiftConstantWork(std::span<const std::uint8_t> bytes, int constantCount,
                      std::vector<std::uint8_t>* rewritten, Preshader* preshader) {
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return false;
  std::vector<std::uint32_t> tokens(bytes.size() / 4);
  std::memcpy(tokens.data(), bytes.data(), bytes.size());
  const std::uint32_t version = tokens[0];
  const bool pixel = (version >> 16) == 0xFFFF;
  const int major = static_cast<int>((version >> 8) & 0xFF);
  const int registers = !pixel ? 256 : major >= 3 ? 224 : 32;
  Lifter lifter(std::move(tokens), std::min(constantCount, registers));
  std::vector<std::uint32_t> out;
  bool lifted = false;
  if (!lifter.Run(&out, &lifted) || !lifted) return false;
  rewritten->resize(out.size() * 4);
  std::memcpy(rewritten->data(), out.data(), rewritten->size());
  *preshader =
      Preshader(std::move(lifter.steps), std::move(lifter.definitions), lifter.registerCount);
  return true;
}

}  // namespace shadekit
