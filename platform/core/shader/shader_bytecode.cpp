#include "shader/shader_bytecode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/diagnostics.h"
#include "base/file_io.h"
#include "shader/register_types.h"

namespace shadekit {
namespace {

// Token layout of Direct3D 9 shader bytecode (d3d9types.h).
constexpr std::uint32_t kVertexVersionPrefix = 0xFFFE;
constexpr std::uint32_t kPixelVersionPrefix = 0xFFFF;
constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kEndToken = 0x0000FFFF;
constexpr std::uint32_t kOpcodeMask = 0xFFFF;
constexpr int kCommentLengthShift = 16;
constexpr std::uint32_t kCommentLengthMask = 0x7FFF;
constexpr int kInstructionLengthShift = 24;
constexpr std::uint32_t kInstructionLengthMask = 0xF;
constexpr std::uint32_t kParameterTokenBit = 0x80000000u;
constexpr std::uint32_t kReservedParameterBits = 0x0000C000u;

// Far above any real shader (a few KiB); keeps a wrong path from reading a
// large file into memory.
constexpr std::uintmax_t kMaxShaderFileBytes = 1u << 20;

std::uint32_t TokenAt(std::span<const std::uint8_t> bytes, std::size_t index) {
  const std::uint8_t* token = bytes.data() + index * 4;
  return static_cast<std::uint32_t>(token[0]) | static_cast<std::uint32_t>(token[1]) << 8 |
         static_cast<std::uint32_t>(token[2]) << 16 | static_cast<std::uint32_t>(token[3]) << 24;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

const char* KindName(ShaderKind kind) { return kind == ShaderKind::Vertex ? "vertex" : "pixel"; }

// The assembler's spelling: minor 1 of model 2 is "2_x", minor 255 is "sw".
std::string VersionName(ShaderKind kind, unsigned major, unsigned minor) {
  std::string name = kind == ShaderKind::Vertex ? "vs_" : "ps_";
  name += std::to_string(major) + "_";
  if (major == 2 && minor == 1) {
    name += "x";
  } else if (minor == 255) {
    name += "sw";
  } else {
    name += std::to_string(minor);
  }
  return name;
}

// The parameter tokens each opcode of shader models 2 and 3 takes, at the
// least (D3DSHADER_INSTRUCTION_OPCODE_TYPE), or -1 for an opcode they do not
// define: the model 1 texture-addressing opcodes, cnd, bem, phase and the
// reserved 75. Relative addressing and predication add tokens. The
// translator reads the constants of def, defi and defb and the usage token of
// dcl without looking at the length, so a shorter instruction would make it
// read past the data.
int ParameterTokens(std::uint32_t opcode) {
  // nop mov add sub mad mul rcp rsq dp3 dp4 min max slt sge exp log lit dst
  // lrp frc m4x4 m4x3 m3x4 m3x3 m3x2 call callnz loop ret endloop label dcl
  // pow crs sgn abs nrm sincos rep endrep if ifc else endif break breakc mova
  // defb defi; sincos takes two more sources in model 2 only.
  constexpr int kContiguous[] = {0, 2, 3, 3, 4, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2, 2,
                                 3, 4, 2, 3, 3, 3, 3, 3, 1, 2, 2, 0, 0, 1, 2, 3, 3,
                                 4, 2, 2, 2, 1, 0, 1, 2, 0, 0, 0, 2, 2, 2, 5};
  if (opcode < std::size(kContiguous)) return kContiguous[opcode];
  switch (opcode) {
    case 65: return 1;  // texkill
    case 66: return 3;  // texld
    case 78: return 2;  // expp
    case 79: return 2;  // logp
    case 81: return 5;  // def
    case 88: return 4;  // cmp
    case 90: return 4;  // dp2add
    case 91: return 2;  // dsx
    case 92: return 2;  // dsy
    case 93: return 5;  // texldd
    case 94: return 3;  // setp
    case 95: return 3;  // texldl
    case 96: return 1;  // breakp
    default: return -1;
  }
}

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

// Walks the tokens after the version token up to the end token.
bool CheckTokens(std::span<const std::uint8_t> bytes, int* instructionCount, std::string* error) {
  const std::size_t tokenCount = bytes.size() / 4;
  int instructions = 0;
  std::size_t index = 1;
  while (index < tokenCount) {
    const std::uint32_t token = TokenAt(bytes, index);
    if (token == kEndToken) {
      if (index + 1 != tokenCount) {
        // The translator refuses a stream that goes on after its end, so
        // refusing here gives the cause at load time.
        return Fail(error, std::to_string((tokenCount - index - 1) * 4) +
                               " bytes of data after the end token");
      }
      *instructionCount = instructions;
      return true;
    }
    const std::size_t remaining = tokenCount - index - 1;
    const std::uint32_t opcode = token & kOpcodeMask;
    if (token & kParameterTokenBit) {
      return Fail(error, "token " + std::to_string(index) + " (" + Hex(token) +
                             ") is not an instruction: an instruction length is wrong");
    }
    if (opcode == kCommentOpcode) {
      const std::size_t length = (token >> kCommentLengthShift) & kCommentLengthMask;
      if (length > remaining) {
        return Fail(error, "the comment at token " + std::to_string(index) + " is " +
                               std::to_string(length) + " tokens long, past the end of the data");
      }
      index += 1 + length;
      continue;
    }
    const int parameters = ParameterTokens(opcode);
    if (parameters < 0) {
      return Fail(
          error, "unknown opcode " + std::to_string(opcode) + " at token " + std::to_string(index));
    }
    const std::size_t length = (token >> kInstructionLengthShift) & kInstructionLengthMask;
    if (length > remaining) {
      return Fail(error, "the instruction at token " + std::to_string(index) + " (opcode " +
                             std::to_string(opcode) + ") is " + std::to_string(length) +
                             " tokens long, past the end of the data");
    }
    if (length < static_cast<std::size_t>(parameters)) {
      return Fail(error, "the instruction at token " + std::to_string(index) + " (opcode " +
                             std::to_string(opcode) + ") is " + std::to_string(length) +
                             " tokens long, too short for its " + std::to_string(parameters) +
                             " parameters");
    }
    index += 1 + length;
    ++instructions;
  }
  return Fail(error, "no end token");
}

// Every parameter token has bit 31 set and bits 14-15 clear, but the values
// of def, defi and defb; MojoShader reads one otherwise as something else,
// and its GLSL profile then stops the program on a block that never opened. Runs on a
// stream whose framing CheckTokens has passed.
bool CheckParameterTokens(std::span<const std::uint8_t> bytes, std::string* error) {
  for (const std::size_t index : InstructionTokens(bytes)) {
    const std::uint32_t token = TokenAt(bytes, index);
    const std::uint32_t opcode = token & kOpcodeMask;
    const std::size_t length = (token >> kInstructionLengthShift) & kInstructionLengthMask;
    const std::size_t registers = opcode == 81 || opcode == 47 || opcode == 48 ? 1 : length;
    for (std::size_t parameter = 0; parameter < registers; ++parameter) {
      const std::uint32_t value = TokenAt(bytes, index + 1 + parameter);
      if (!(value & kParameterTokenBit)) {
        return Fail(error, "the instruction at token " + std::to_string(index) + " (opcode " +
                               std::to_string(opcode) + ") has a parameter token " + Hex(value) +
                               " without bit 31 set");
      }
      if (value & kReservedParameterBits) {
        return Fail(error, "the instruction at token " + std::to_string(index) + " (opcode " +
                               std::to_string(opcode) + ") has a parameter token " + Hex(value) +
                               " with reserved bits 14-15 set");
      }
    }
  }
  return true;
}

// ---- What Direct3D 9 allows each version ---------------------------------

constexpr std::uint32_t kRegisterNumberMask = 0x7FF;
constexpr std::uint32_t kRelativeAddressBit = 1u << 13;
constexpr int kWriteMaskShift = 16;

// A register file of one version: its name in messages, the assembler's
// prefix and how many registers it has (0: the version has none).
struct RegisterFile {
  const char* name;
  const char* prefix;
  int count;
};

// The register counts of the Direct3D 9 documentation ("Registers - vs_2_0"
// and its siblings), by register type.
RegisterFile RegisterFileOf(ShaderKind kind, unsigned major, int type) {
  const bool vertex = kind == ShaderKind::Vertex;
  const bool three = major == 3;
  switch (type) {
    case kTemp: return {"temporary", "r", three ? 32 : 12};
    case kInput: return {"input", "v", vertex ? 16 : three ? 10 : 2};
    case kConst: return {"constant", "c", vertex ? 256 : three ? 224 : 32};
    case kAddressOrTexture:
      return vertex ? RegisterFile{"address", "a", 1}
                    : RegisterFile{"texture coordinate", "t", three ? 0 : 8};
    case kRasterizerOut: return {"rasteriser output", "o", vertex && !three ? 3 : 0};
    case kAttributeOut: return {"colour output", "oD", vertex && !three ? 2 : 0};
    case kOutput:
      return vertex && three ? RegisterFile{"output", "o", 12}
                             : RegisterFile{"texture coordinate output", "oT", vertex ? 8 : 0};
    case kConstInt: return {"integer constant", "i", 16};
    case kColorOut: return {"colour output", "oC", vertex ? 0 : 4};
    case kDepthOut: return {"depth output", "oDepth", vertex ? 0 : 1};
    case kSampler: return {"sampler", "s", vertex ? (three ? 4 : 0) : 16};
    case kConstBool: return {"boolean constant", "b", 16};
    case kLoop: return {"loop counter", "aL", vertex || three ? 1 : 0};
    case kMisc: return {"position and face input", "vPos/vFace", !vertex && three ? 2 : 0};
    case kLabel: return {"label", "l", vertex && !three ? 16 : (three ? 2048 : 0)};
    case kPredicate: return {"predicate", "p", three ? 1 : 0};
    default: return {"reserved", "?", 0};
  }
}

// Opcode names as the assembler spells them, for messages.
std::string OpcodeName(std::uint32_t opcode) {
  constexpr const char* kContiguous[] = {
      "nop",   "mov",  "add",  "sub",   "mad",   "mul",    "rcp",    "rsq",    "dp3", "dp4",
      "min",   "max",  "slt",  "sge",   "exp",   "log",    "lit",    "dst",    "lrp", "frc",
      "m4x4",  "m4x3", "m3x4", "m3x3",  "m3x2",  "call",   "callnz", "loop",   "ret", "endloop",
      "label", "dcl",  "pow",  "crs",   "sgn",   "abs",    "nrm",    "sincos", "rep", "endrep",
      "if",    "ifc",  "else", "endif", "break", "breakc", "mova",   "defb",   "defi"};
  if (opcode < std::size(kContiguous)) return kContiguous[opcode];
  switch (opcode) {
    case 65: return "texkill";
    case 66: return "texld";
    case 78: return "expp";
    case 79: return "logp";
    case 81: return "def";
    case 88: return "cmp";
    case 90: return "dp2add";
    case 91: return "dsx";
    case 92: return "dsy";
    case 93: return "texldd";
    case 94: return "setp";
    case 95: return "texldl";
    case 96: return "breakp";
    default: return "opcode " + std::to_string(opcode);
  }
}

// Instructions the version does not have, as its instruction list in the
// Direct3D 9 documentation leaves them out: ps_2_0 has no flow control,
// gradients or predicates; vs_2_0 no texture reads, dynamic flow control or
// predicates; vs_3_0 no texture reads but texldl.
bool IsInstructionOfVersion(ShaderKind kind, unsigned major, std::uint32_t opcode) {
  switch (opcode) {
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:  // call .. label
    case 38:
    case 39:
    case 40:
    case 42:
    case 43:  // rep, if, else, endif
      return kind == ShaderKind::Vertex || major == 3;
    case 41:
    case 44:
    case 45:  // ifc, break, breakc
    case 94:
    case 96:  // setp, breakp
      return major == 3;
    case 16:
    case 17:
    case 46:  // lit, dst, mova
      return kind == ShaderKind::Vertex;
    case 91:
    case 92:
    case 93:  // dsx, dsy, texldd
    case 65:
    case 66:  // texkill, texld
      return kind == ShaderKind::Pixel && (major == 3 || opcode == 65 || opcode == 66);
    case 95:  // texldl
      return major == 3;
    default: return true;
  }
}

// Instructions whose first parameter is not a register they write.
bool HasDestination(std::uint32_t opcode) {
  switch (opcode) {
    case 0:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 47:
    case 48:
    case 65:
    case 81:
    case 96: return false;
    default: return true;
  }
}

int RegisterTypeOf(std::uint32_t token) {
  return static_cast<int>(((token >> 28) & 0x7) | ((token >> 8) & 0x18));
}

std::string RegisterName(int type, int number, const RegisterFile& file) {
  if (type == kRasterizerOut) {
    constexpr const char* kNames[] = {"oPos", "oFog", "oPts"};
    return number < 3 ? kNames[number] : "o" + std::to_string(number);
  }
  if (type == kMisc)
    return number == 0 ? "vPos" : number == 1 ? "vFace" : "vMisc" + std::to_string(number);
  if (type == kDepthOut || type == kLoop) return file.prefix;
  return file.prefix + std::to_string(number);
}

// Registers that must be declared (dcl) before an instruction reads or, for
// vs_3_0 outputs, writes them.
struct Declarations {
  std::uint32_t inputs = 0;    // v#
  std::uint32_t textures = 0;  // t#
  std::uint32_t samplers = 0;  // s#
  std::uint32_t outputs = 0;   // o# of vs_3_0
  std::uint32_t misc = 0;      // vPos, vFace
};

std::uint32_t* DeclarationSet(Declarations* declared, ShaderKind kind, unsigned major, int type) {
  switch (type) {
    case kInput: return &declared->inputs;
    case kAddressOrTexture: return kind == ShaderKind::Pixel ? &declared->textures : nullptr;
    case kSampler: return &declared->samplers;
    case kOutput: return kind == ShaderKind::Vertex && major == 3 ? &declared->outputs : nullptr;
    case kMisc: return &declared->misc;
    default: return nullptr;
  }
}

// The checks of a structurally sound stream against the version's rules.
bool CheckAgainstVersion(std::span<const std::uint8_t> bytes, ShaderKind kind, unsigned major,
                         ShaderInfo* info, ShaderFault* fault, std::string* missingPosition) {
  const std::string version = VersionName(kind, major, 0);
  const std::size_t tokenCount = bytes.size() / 4;
  Declarations declared;
  bool writesColour = false;
  std::uint32_t positionWritten = 0;  // write mask bits of the position, 0-3
  std::uint32_t positionOutputs = 0;  // vs_3_0: the o# declared dcl_position0
  int instruction = 0;
  auto refuse = [&](std::uint32_t opcode, std::string cause) {
    fault->instruction = instruction;
    fault->instructionName = OpcodeName(opcode);
    fault->cause = std::move(cause);
    return false;
  };
  // One register parameter; false with the fault set when the version has no such register.
  auto checkRegister = [&](std::uint32_t opcode, std::uint32_t token, int* type, int* number) {
    *type = RegisterTypeOf(token);
    *number = static_cast<int>(token & kRegisterNumberMask);
    const RegisterFile file = RegisterFileOf(kind, major, *type);
    if (file.count == 0) {
      return refuse(opcode, version + " has no " + file.name + " registers (register type " +
                                std::to_string(*type) + ")");
    }
    if (*number >= file.count) {
      const std::string last =
          file.count == 1 ? "" : "-" + RegisterName(*type, file.count - 1, file);
      return refuse(opcode, RegisterName(*type, *number, file) + " is outside " + version + "'s " +
                                file.name + " registers " + RegisterName(*type, 0, file) + last);
    }
    return true;
  };

  for (std::size_t index = 1; index < tokenCount;) {
    const std::uint32_t token = TokenAt(bytes, index);
    if (token == kEndToken) break;
    const std::uint32_t opcode = token & kOpcodeMask;
    if (opcode == kCommentOpcode) {
      index += 1 + ((token >> kCommentLengthShift) & kCommentLengthMask);
      continue;
    }
    const std::size_t length = (token >> kInstructionLengthShift) & kInstructionLengthMask;
    const std::size_t first = index + 1, end = first + length;
    index = end;
    if (!IsInstructionOfVersion(kind, major, opcode)) {
      return refuse(opcode, version + " has no such instruction");
    }
    int type = 0, number = 0;
    if (opcode == 31) {  // dcl: the usage token, then the register
      const std::uint32_t usage = TokenAt(bytes, first);
      if (!checkRegister(opcode, TokenAt(bytes, first + 1), &type, &number)) return false;
      if (std::uint32_t* set = DeclarationSet(&declared, kind, major, type)) *set |= 1u << number;
      const ShaderSemantic semantic{static_cast<int>(usage & 0x1F),
                                    static_cast<int>((usage >> 16) & 0xF), number};
      if (type == kInput) info->inputs.push_back(semantic);
      if (type == kOutput && kind == ShaderKind::Vertex && major == 3) {
        info->outputs.push_back(semantic);
        if (semantic.usage == 0 && semantic.usageIndex == 0) positionOutputs |= 1u << number;
      }
      ++instruction;
      continue;
    }
    // def, defi and defb: a register, then its values.
    const std::size_t registers = opcode == 81 || opcode == 47 || opcode == 48 ? first + 1 : end;
    if (opcode == 81) {
      // GLSL has no literal for NaN or infinity, so one backend could not run it.
      for (std::size_t at = first + 1; at < end; ++at) {
        float value;
        const std::uint32_t bits = TokenAt(bytes, at);
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
          return refuse(opcode, RegisterName(kConst, static_cast<int>(TokenAt(bytes, first) &
                                                                       kRegisterNumberMask),
                                             RegisterFileOf(kind, major, kConst)) +
                                    " is defined as " + (std::isnan(value) ? "NaN" : "infinity") +
                                    "; a def takes finite numbers only");
        }
      }
    }
    for (std::size_t at = first; at < registers; ++at) {
      const std::uint32_t parameter = TokenAt(bytes, at);
      if (!checkRegister(opcode, parameter, &type, &number)) return false;
      const bool destination = at == first && HasDestination(opcode);
      std::uint32_t* set = DeclarationSet(&declared, kind, major, type);
      const bool needsDeclaration = set && (destination ? type == kOutput : type != kOutput);
      if (needsDeclaration && !(*set & (1u << number))) {
        return refuse(opcode, RegisterName(type, number, RegisterFileOf(kind, major, type)) +
                                  " is used without a dcl");
      }
      if (destination && type == kColorOut && number == 0) writesColour = true;
      const bool position = major == 3 ? type == kOutput && (positionOutputs >> number & 1u)
                                       : type == kRasterizerOut && number == 0;
      if (destination && position) positionWritten |= (parameter >> kWriteMaskShift) & 0xFu;
      // Relative addressing: the address register follows in its own token.
      if ((parameter & kRelativeAddressBit) && at + 1 < registers) {
        if (!checkRegister(opcode, TokenAt(bytes, ++at), &type, &number)) return false;
      }
    }
    ++instruction;
  }
  fault->instruction = -1;
  if (kind == ShaderKind::Pixel && !writesColour) {
    fault->cause = "the pixel shader never writes a colour to oC0";
    return false;
  }
  // Direct3D 9 refuses a vertex shader that leaves any of x, y, z, w unset;
  // told after the flow-control checks, which say more about such a shader.
  if (kind == ShaderKind::Vertex && positionWritten != 0xFu) {
    const char* target = major == 3 ? "an output declared dcl_position" : "oPos";
    *missingPosition = positionWritten == 0
                           ? std::string("the vertex shader never writes a position to ") + target
                           : std::string("the vertex shader writes only part of ") + target +
                                 " (.xyzw must all be written)";
  }
  return true;
}

// ---- Flow control nesting and instruction slots ---------------------------

// What each version allows, from the Direct3D 9 documentation ("Flow Control
// Nesting Limits", "Instruction Slots"): vs_2_0 nests rep/loop and call one
// deep and has at most 16 static flow control instructions; shader model 3
// nests if blocks 24 deep and rep/loop and call 4 deep. Slots are the
// counts every device of the version runs (512 is shader model 3's least).
struct VersionLimits {
  int ifDepth;       // if bool, if pred, ifc: each of static and dynamic
  int loopDepth;     // rep, loop
  int callDepth;     // subroutine calls, main counting none
  int staticFlow;    // if bool, else, rep, loop, call, callnz in all (0: no limit)
  int slots;         // instruction slots, or arithmetic ones where texture ones are apart
  int textureSlots;  // 0: texture instructions count against slots
};

VersionLimits LimitsOf(ShaderKind kind, unsigned major) {
  if (major == 3) return {24, 4, 4, 0, 512, 0};
  if (kind == ShaderKind::Vertex) return {24, 1, 1, 16, 256, 0};
  return {0, 0, 0, 0, 64, 32};
}

// The slots an instruction takes, from the versions' instruction tables.
int InstructionSlots(std::uint32_t opcode) {
  switch (opcode) {
    case 30:  // label
    case 31:  // dcl
    case 47:  // defb
    case 48:  // defi
    case 81:  // def
      return 0;
    case 18:  // lrp
    case 24:  // m3x2
    case 25:  // call
    case 29:  // endloop
    case 33:  // crs
    case 39:  // endrep
    case 90:  // dp2add
    case 91:  // dsx
    case 92:  // dsy
    case 95:  // texldl
      return 2;
    case 16:  // lit
    case 21:  // m4x3
    case 23:  // m3x3
    case 26:  // callnz
    case 27:  // loop
    case 32:  // pow
    case 34:  // sgn
    case 36:  // nrm
    case 38:  // rep
    case 40:  // if
    case 41:  // ifc
    case 45:  // breakc
    case 93:  // texldd
    case 96:  // breakp
      return 3;
    case 20:  // m4x4
    case 22:  // m3x4
      return 4;
    case 37:  // sincos
      return 8;
    default: return 1;
  }
}

bool IsTextureInstruction(std::uint32_t opcode) {
  return opcode == 65 || opcode == 66 || opcode == 93 || opcode == 95;
}

// Checks that flow control blocks open and close in order, within the
// version's nesting depths, that calls reach defined labels without
// recursion and within the call depth, and that the instructions fit the
// version's slots. Runs on a stream CheckAgainstVersion has passed.
bool CheckFlowAndSlots(std::span<const std::uint8_t> bytes, ShaderKind kind, unsigned major,
                       ShaderFault* fault) {
  const std::string version = VersionName(kind, major, 0);
  const VersionLimits limits = LimitsOf(kind, major);
  enum Block { kRepBlock, kLoopBlock, kStaticIf, kDynamicIf };
  std::vector<Block> open;
  int depths[4] = {0, 0, 0, 0};
  int staticFlow = 0, slots = 0, textureSlots = 0, instruction = 0;
  // The labels each part calls: main first (-1), then each label's subroutine.
  struct Call {
    int label, instruction;
    std::uint32_t opcode;
  };
  std::vector<std::pair<int, std::vector<Call>>> parts = {{-1, {}}};
  auto refuse = [&](std::uint32_t opcode, std::string cause) {
    fault->instruction = instruction;
    fault->instructionName = OpcodeName(opcode);
    fault->cause = std::move(cause);
    return false;
  };
  auto beyond = [&](std::uint32_t opcode, const char* what, int depth, int limit) {
    return refuse(opcode, std::string(what) + " nested " + std::to_string(depth) + " deep, " +
                              version + " allows " + std::to_string(limit));
  };
  auto close = [&](std::uint32_t opcode, std::initializer_list<Block> closes, const char* opener) {
    if (open.empty() || std::find(closes.begin(), closes.end(), open.back()) == closes.end())
      return refuse(opcode, std::string("no ") + opener + " block open to end");
    --depths[open.back()];
    open.pop_back();
    return true;
  };
  auto insideLoop = [&] {
    return std::any_of(open.begin(), open.end(),
                       [](Block block) { return block == kRepBlock || block == kLoopBlock; });
  };

  for (const std::size_t index : InstructionTokens(bytes)) {
    const std::uint32_t token = TokenAt(bytes, index);
    const std::uint32_t opcode = token & kOpcodeMask;
    const std::size_t first = index + 1;
    const std::size_t length = (token >> kInstructionLengthShift) & kInstructionLengthMask;
    // The register of the first parameter, where it has one.
    const std::uint32_t parameter = length > 0 ? TokenAt(bytes, first) : 0;
    const int parameterType = RegisterTypeOf(parameter);
    const int parameterNumber = static_cast<int>(parameter & kRegisterNumberMask);
    Block opened = kRepBlock;
    bool opens = false;
    switch (opcode) {
      case 38:  // rep
      case 27:  // loop
        opened = opcode == 38 ? kRepBlock : kLoopBlock;
        opens = true;
        ++staticFlow;
        break;
      case 40:  // if: static on a boolean constant, dynamic on the predicate
        opened = parameterType == kConstBool ? kStaticIf : kDynamicIf;
        opens = true;
        if (opened == kStaticIf) ++staticFlow;
        break;
      case 41:  // ifc
        opened = kDynamicIf;
        opens = true;
        break;
      case 39:  // endrep
        if (!close(opcode, {kRepBlock}, "rep")) return false;
        break;
      case 29:  // endloop
        if (!close(opcode, {kLoopBlock}, "loop")) return false;
        break;
      case 42:  // else
        if (open.empty() || (open.back() != kStaticIf && open.back() != kDynamicIf))
          return refuse(opcode, "no if block open");
        if (open.back() == kStaticIf) ++staticFlow;
        break;
      case 43:  // endif
        if (!close(opcode, {kStaticIf, kDynamicIf}, "if")) return false;
        break;
      case 44:  // break
      case 45:  // breakc
      case 96:  // breakp
        if (!insideLoop()) return refuse(opcode, "not inside a rep or loop block");
        break;
      case 25:  // call
      case 26:  // callnz
        if (parameterType != kLabel) return refuse(opcode, "the first parameter is not a label");
        ++staticFlow;
        parts.back().second.push_back({parameterNumber, instruction, opcode});
        break;
      case 30:  // label: a subroutine starts, every block before it ended
        if (parameterType != kLabel) return refuse(opcode, "the parameter is not a label");
        if (!open.empty()) return refuse(opcode, "a block before it is not ended");
        parts.push_back({parameterNumber, {}});
        break;
      default: break;
    }
    if (opens) {
      const int depth = ++depths[opened];
      open.push_back(opened);
      if (opened == kRepBlock || opened == kLoopBlock) {
        const int loops = depths[kRepBlock] + depths[kLoopBlock];
        if (loops > limits.loopDepth)
          return beyond(opcode, "rep/loop blocks", loops, limits.loopDepth);
      } else if (depth > limits.ifDepth) {
        return beyond(opcode, opened == kStaticIf ? "static if blocks" : "dynamic if blocks", depth,
                      limits.ifDepth);
      }
    }
    if (limits.staticFlow > 0 && staticFlow > limits.staticFlow) {
      return refuse(opcode, "static flow control instruction " + std::to_string(staticFlow) + ", " +
                                version + " allows " + std::to_string(limits.staticFlow));
    }
    (limits.textureSlots > 0 && IsTextureInstruction(opcode) ? textureSlots : slots) +=
        InstructionSlots(opcode);
    ++instruction;
  }
  fault->instruction = -1;
  if (!open.empty()) {
    fault->cause = std::string("a ") +
                   (open.back() == kRepBlock    ? "rep"
                    : open.back() == kLoopBlock ? "loop"
                                                : "if") +
                   " block is never ended";
    return false;
  }
  const char* slotKind = limits.textureSlots > 0 ? " arithmetic" : "";
  if (slots > limits.slots || textureSlots > limits.textureSlots) {
    const bool texture = textureSlots > limits.textureSlots;
    fault->cause = version + " allows " +
                   std::to_string(texture ? limits.textureSlots : limits.slots) +
                   (texture ? " texture" : slotKind) + " instruction slots, the shader uses " +
                   std::to_string(texture ? textureSlots : slots);
    return false;
  }

  // Calls: each label defined once, no recursion, chains within the depth.
  // The label numbers passed the register check, so they index a table.
  std::vector<int> partOfLabel(static_cast<std::size_t>(RegisterFileOf(kind, major, kLabel).count),
                               -1);
  for (std::size_t part = 1; part < parts.size(); ++part) {
    int& entry = partOfLabel[static_cast<std::size_t>(parts[part].first)];
    if (entry >= 0) {
      fault->cause = "label l" + std::to_string(parts[part].first) + " is defined twice";
      return false;
    }
    entry = static_cast<int>(part);
  }
  // Depth first with a stack of its own: the number of parts is bounded by
  // the data, not by the call stack's size. depthOf: the deepest chain of
  // calls from a part, -1 not yet followed, -2 being followed.
  std::vector<int> depthOf(parts.size(), -1);
  struct Frame {
    std::size_t part;
    std::size_t next;
  };
  std::vector<Frame> stack = {{0, 0}};
  depthOf[0] = -2;
  while (!stack.empty()) {
    const std::size_t part = stack.back().part;
    const auto& calls = parts[part].second;
    if (stack.back().next == calls.size()) {
      int deepest = 0;
      for (const auto& call : calls) {
        const int callee = partOfLabel[static_cast<std::size_t>(call.label)];
        deepest = std::max(deepest, 1 + depthOf[static_cast<std::size_t>(callee)]);
      }
      depthOf[part] = deepest;
      stack.pop_back();
      continue;
    }
    const Call call = calls[stack.back().next++];
    const int label = call.label;
    fault->instruction = call.instruction;
    fault->instructionName = OpcodeName(call.opcode);
    const int callee = partOfLabel[static_cast<std::size_t>(label)];
    if (callee < 0) {
      fault->cause = "no label l" + std::to_string(label) + " to call";
      return false;
    }
    const int known = depthOf[static_cast<std::size_t>(callee)];
    if (known == -2) {
      fault->cause = "l" + std::to_string(label) + " is called from within itself (recursion)";
      return false;
    }
    // Calls in the chain down to this one, then the deepest below the callee.
    const int chain = static_cast<int>(stack.size()) + std::max(known, 0);
    if (chain > limits.callDepth) {
      fault->cause = "calls nested " + std::to_string(chain) + " deep, " + version + " allows " +
                     std::to_string(limits.callDepth);
      return false;
    }
    if (known == -1) {
      depthOf[static_cast<std::size_t>(callee)] = -2;
      stack.push_back({static_cast<std::size_t>(callee), 0});
    }
  }
  fault->instruction = -1;
  return true;
}

// Reads a whole regular file of at most kMaxShaderFileBytes; cause without
// the file name.
bool ReadShaderFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* cause) {
  return ReadWholeFile(path, kMaxShaderFileBytes, bytes, cause);
}

// The version word ("ps_2_0") that shader assembly text starts with, after
// blank, comment and preprocessor lines; empty for anything else. Bytecode
// never starts so: its first byte is the minor version, 0.
std::string AssemblySourceVersion(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 4096));
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return {};
    const bool commentLine =
        text[at] == ';' || text[at] == '#' || text.substr(at, 2) == "//";
    if (!commentLine) break;
    at = text.find('\n', at);
  }
  if (at == std::string_view::npos || at + 4 > text.size()) return {};
  const std::string_view word = text.substr(at, text.find_first_of(" \t\r\n;/", at) - at);
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  const char first = lower(word[0]);
  const bool shaderWord = (first == 'v' || first == 'p') && lower(word[1]) == 's' &&
                          (word[2] == '_' || word[2] == '.') && word[3] >= '1' && word[3] <= '3';
  return shaderWord ? std::string(word) : std::string();
}

}  // namespace

bool DetectShaderKind(std::span<const std::uint8_t> bytes, ShaderKind* kind) {
  if (bytes.size() < 4) return false;
  const std::uint32_t prefix = TokenAt(bytes, 0) >> 16;
  if (prefix == kVertexVersionPrefix) {
    *kind = ShaderKind::Vertex;
  } else if (prefix == kPixelVersionPrefix) {
    *kind = ShaderKind::Pixel;
  } else {
    return false;
  }
  return true;
}

bool CheckShaderBytecode(std::span<const std::uint8_t> bytes, ShaderKind expected, int maxVersion,
                         ShaderInfo* info, std::string* error, ShaderFault* fault) {
  ShaderFault localFault;
  if (!fault) fault = &localFault;
  *fault = {};
  if (bytes.empty()) return Fail(error, "empty shader bytecode");
  if (const std::string version = AssemblySourceVersion(bytes); !version.empty()) {
    return Fail(error, "this is " + version +
                           " assembly source, not bytecode: assemble it first "
                           "(shader-assembler SOURCE OUTPUT) and load the output");
  }
  if (bytes.size() % 4 != 0) {
    return Fail(error, "the size, " + std::to_string(bytes.size()) +
                           " bytes, is not a whole number of 32-bit tokens");
  }
  ShaderKind kind;
  const std::uint32_t versionToken = TokenAt(bytes, 0);
  if (!DetectShaderKind(bytes, &kind)) {
    return Fail(error, "not Direct3D 9 shader bytecode: first token " + Hex(versionToken) +
                           " is no version token");
  }
  const unsigned major = (versionToken >> 8) & 0xFF;
  const unsigned minor = versionToken & 0xFF;
  const std::string versionName = VersionName(kind, major, minor);
  if (kind != expected) {
    return Fail(error,
                std::string("expected a ") + KindName(expected) + " shader, found " + versionName);
  }
  if (minor != 0 || (major != 2 && major != 3)) {
    return Fail(error, versionName + " is not supported");
  }
  const int version = static_cast<int>(major) * 100;
  if (version > maxVersion) {
    return Fail(error, versionName + " needs shader version " + std::to_string(version) +
                           ", the device reports " + std::to_string(maxVersion));
  }
  int instructionCount = 0;
  if (!CheckTokens(bytes, &instructionCount, &fault->cause) ||
      !CheckParameterTokens(bytes, &fault->cause)) {
    return Fail(error, fault->cause);
  }
  ShaderInfo checked;
  std::string missingPosition;
  if (!CheckAgainstVersion(bytes, kind, major, &checked, fault, &missingPosition) ||
      !CheckFlowAndSlots(bytes, kind, major, fault)) {
    if (fault->instruction < 0) return Fail(error, fault->cause);
    return Fail(error, "instruction " + std::to_string(fault->instruction) + " (" +
                           fault->instructionName + "): " + fault->cause);
  }
  if (!missingPosition.empty()) {
    *fault = {};
    fault->cause = missingPosition;
    return Fail(error, missingPosition);
  }
  if (info) {
    *info = std::move(checked);
    info->kind = kind;
    info->version = version;
    info->instructionCount = instructionCount;
  }
  return true;
}

std::vector<std::size_t> InstructionTokens(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> instructions;
  const std::size_t tokenCount = bytes.size() / 4;
  for (std::size_t index = 1; index < tokenCount;) {
    const std::uint32_t token = TokenAt(bytes, index);
    if (token == kEndToken) break;
    if ((token & kOpcodeMask) == kCommentOpcode) {
      index += 1 + ((token >> kCommentLengthShift) & kCommentLengthMask);
      continue;
    }
    instructions.push_back(index);
    index += 1 + ((token >> kInstructionLengthShift) & kInstructionLengthMask);
  }
  return instructions;
}

ConstantRegisterUse ConstantRegistersRead(std::span<const std::uint8_t> bytes) {
  std::set<int> read, defined;
  for (const std::size_t index : InstructionTokens(bytes)) {
    const std::uint32_t token = TokenAt(bytes, index);
    const std::uint32_t opcode = token & kOpcodeMask;
    const std::size_t first = index + 1;
    const std::size_t end = first + ((token >> kInstructionLengthShift) & kInstructionLengthMask);
    if (opcode == 31 || opcode == 47 || opcode == 48) continue;  // dcl, defi, defb
    if (opcode == 81) {                                          // def
      defined.insert(static_cast<int>(TokenAt(bytes, first) & kRegisterNumberMask));
      continue;
    }
    // m4x4 m4x3 m3x4 m3x3 m3x2 read as many rows from their second source.
    constexpr int kMatrixRows[] = {4, 3, 4, 3, 2};
    const bool matrix = opcode >= 20 && opcode <= 24;
    int ordinal = 0;
    for (std::size_t at = first; at < end; ++at, ++ordinal) {
      const std::uint32_t parameter = TokenAt(bytes, at);
      const bool relativeRead = (parameter & kRelativeAddressBit) != 0;
      const bool source = ordinal > 0 || !HasDestination(opcode);
      if (source && RegisterTypeOf(parameter) == kConst) {
        const int number = static_cast<int>(parameter & kRegisterNumberMask);
        const int rows = matrix && ordinal == 2 ? kMatrixRows[opcode - 20] : 1;
        for (int row = 0; row < rows; ++row) read.insert(number + row);
      }
      if (relativeRead && at + 1 < end) ++at;  // the address register's own token
    }
  }
  return {{read.begin(), read.end()}, {defined.begin(), defined.end()}};
}

std::string SemanticName(int usage, int usageIndex) {
  constexpr const char* kUsages[] = {
      "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
      "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};
  const std::string name = usage >= 0 && usage < static_cast<int>(std::size(kUsages))
                               ? kUsages[usage]
                               : "usage" + std::to_string(usage);
  return name + std::to_string(usageIndex);
}

bool CheckShaderLink(const ShaderInfo& vertex, const ShaderInfo& pixel, std::string* error) {
  const bool vertexThree = vertex.version >= 300, pixelThree = pixel.version >= 300;
  if (vertexThree != pixelThree) {
    return Fail(error, vertexThree ? "a vs_3_0 runs only with a ps_3_0, not a ps_2_0"
                                   : "a ps_3_0 runs only with a vs_3_0, not a vs_2_0");
  }
  if (!pixelThree) return true;
  for (const ShaderSemantic& input : pixel.inputs) {
    const bool written = std::any_of(
        vertex.outputs.begin(), vertex.outputs.end(), [&](const ShaderSemantic& output) {
          return output.usage == input.usage && output.usageIndex == input.usageIndex;
        });
    if (!written) {
      return Fail(error, "the pixel shader reads " + SemanticName(input.usage, input.usageIndex) +
                             " (v" + std::to_string(input.registerNumber) +
                             "), which the vertex shader does not write");
    }
  }
  return true;
}

bool LoadShaderFile(const std::string& path, ShaderKind expected, int maxVersion,
                    std::vector<std::uint8_t>* bytes, ShaderInfo* info, std::string* error) {
  std::vector<std::uint8_t> contents;
  std::string cause;
  if (!ReadShaderFile(path, &contents, &cause) ||
      !CheckShaderBytecode(contents, expected, maxVersion, info, &cause)) {
    return Fail(error, path + ": " + cause);
  }
  if (bytes) *bytes = std::move(contents);
  return true;
}

}  // namespace shadekit
