#include "shader_bytecode.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "diagnostics.h"

namespace platform {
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
  constexpr int kContiguous[] = {0, 2, 3, 3, 4, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2, 2, 3,
                                 4, 2, 3, 3, 3, 3, 3, 1, 2, 2, 0, 0, 1, 2,
                                 3, 3, 4, 2, 2, 2, 1, 0, 1, 2, 0, 0, 0, 2, 2,
                                 2, 5};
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads a whole regular file of at most kMaxShaderFileBytes; cause without
// the file name.
bool ReadShaderFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* cause) {
  std::error_code statusError;
  const std::filesystem::file_status status = std::filesystem::status(path, statusError);
  if (status.type() == std::filesystem::file_type::not_found) {
    *cause = FileErrorCause("cannot open", std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  if (statusError) {
    *cause = FileErrorCause("cannot open", statusError);
    return false;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    *cause = FileErrorCause("cannot read", std::make_error_code(std::errc::is_a_directory));
    return false;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    *cause = "cannot read: not a regular file";
    return false;
  }
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  if (sizeError) {
    *cause = FileErrorCause("cannot read", sizeError);
    return false;
  }
  if (size > kMaxShaderFileBytes) {
    *cause = "too large (" + std::to_string(size) + " bytes, at most " +
             std::to_string(kMaxShaderFileBytes) + ")";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *cause = FileErrorCause("cannot open", std::error_code(errno, std::generic_category()));
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size));
  const std::size_t read = std::fread(bytes->data(), 1, bytes->size(), file.get());
  if (std::ferror(file.get())) {
    *cause = FileErrorCause("cannot read", std::error_code(errno, std::generic_category()));
    return false;
  }
  if (read != bytes->size()) {
    *cause = "cannot read: the file got shorter while read";
    return false;
  }
  return true;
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
                         ShaderInfo* info, std::string* error) {
  if (bytes.empty()) return Fail(error, "empty shader bytecode");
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
  if (!CheckTokens(bytes, &instructionCount, error)) return false;
  if (info) {
    info->kind = kind;
    info->version = version;
    info->instructionCount = instructionCount;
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

}  // namespace platform
