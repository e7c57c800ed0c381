// Checks, loading and translation of Direct3D 9 shader bytecode, with
// programs assembled by MojoShader and hand-made broken token streams.
#include "shader/shader_bytecode.h"

#include <gtest/gtest.h>
#include <mojoshader.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shader/shader_assembly.h"

namespace shadekit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns assembly text into bytecode through MojoShader. On an assembling error it records a test
// failure that does not stop the caller and returns an empty vector, so a caller that needs the
// bytes checks for emptiness before going on.
Bytes Assemble(const std::string& source) {
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("test.asm", source.data(), static_cast<unsigned>(source.size()), nullptr,
                          0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  Bytes bytes;
  // Just the first error is printed, followed by the source, because the table-driven tests call
  // this with many different programs.
  if (data->error_count > 0) {
    ADD_FAILURE() << "assembling failed: " << data->errors[0].error << "\n" << source;
  } else {
    // The output buffer belongs to the parse data, so the bytes have to be copied out before
    // MOJOSHADER_freeParseData releases it.
    bytes.assign(data->output, data->output + data->output_len);
  }
  MOJOSHADER_freeParseData(data);
  return bytes;
}

// Lays tokens out as bytes, least significant byte first, whatever the byte order of the host. The
// version token 0xFFFE0200 becomes 00 02 FE FF, which is why hand-written byte lists in these
// tests begin with 0x00, 0x02.
Bytes FromTokens(const std::vector<std::uint32_t>& tokens) {
  Bytes bytes;
  for (const std::uint32_t token : tokens) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(token >> shift));
  }
  return bytes;
}

// Creates the file or replaces its contents. With no bytes it still leaves an empty file behind,
// which the loader tests use both as a case of its own and as a file to be resized afterwards.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream stream(path, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// In a version token the upper half gives the kind, 0xFFFE for vertex and 0xFFFF for pixel. The
// next byte is the major version and the lowest byte the minor one, so 0xFFFE0101 reads as vs_1_1.
constexpr std::uint32_t kVs20 = 0xFFFE0200;
constexpr std::uint32_t kPs20 = 0xFFFF0200;
// The end token stands alone: it has no length field and no parameters.
constexpr std::uint32_t kEnd = 0x0000FFFF;
// mov oPos, v0: instruction token with length 2, then its two parameters.
constexpr std::uint32_t kMov = 0x02000001;
// Parameter tokens carry bit 31, which tells them apart from instruction tokens. Here bits 28 to
// 30 select the rasteriser outputs, the F is the write mask for xyzw, and the low bits hold
// register number 0.
constexpr std::uint32_t kMovDestination = 0xC00F0000;
// The same layout for a source: register type 1 is the vertex inputs, and E4 is the swizzle that
// leaves xyzw in place. Changing the last digits changes the register, so 0x90E40003 is v3.
constexpr std::uint32_t kMovSource = 0x90E40000;
// dcl_position v0: the usage token, then the register.
constexpr std::uint32_t kDclPosition = 0x0200001F;
// Usage 0 is position and the usage index is 0 as well, so only the mandatory bit 31 is left set.
constexpr std::uint32_t kDclUsagePosition = 0x80000000;
constexpr std::uint32_t kDclInput0 = 0x900F0000;

// A program that must pass, together with what the check is expected to report about it.
struct GoodProgram {
  const char* name;
  const char* source;
  ShaderKind kind;
  // On the scale the check uses for its maximum: 200 for shader model 2.0, 300 for 3.0.
  int version;
  int instructionCount;  // dcl and def count; MojoShader's own comment does not
};

// The order matters: later tests take element 0 as a valid vertex shader and element 1 as a valid
// pixel shader. The instruction counts leave out the version and end tokens, so ps_3_0 with one
// dcl, one add and one mov gives 3.
const GoodProgram kGoodPrograms[] = {
    {"vs_2_0", "vs_2_0\ndcl_position v0\nmov oPos, v0\n", ShaderKind::Vertex, 200, 2},
    {"ps_2_0", "ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n", ShaderKind::Pixel, 200, 2},
    {"vs_3_0", "vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n", ShaderKind::Vertex, 300,
     3},
    {"ps_3_0", "ps_3_0\ndcl_texcoord0 v0\nadd r0, v0, v0\nmov oC0, r0\n", ShaderKind::Pixel, 300,
     3},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const GoodProgram& program, std::ostream* out) { *out << program.name; }

class GoodProgramTest : public testing::TestWithParam<GoodProgram> {};

// Runs one program through check, kind detection and translation. The maximum is 300 for each of
// them, so the version 200 programs also show that a shader below the device's version is
// accepted.
TEST_P(GoodProgramTest, PassesTheCheckAndTranslates) {
  const GoodProgram& program = GetParam();
  const Bytes bytes = Assemble(program.source);
  // Assemble has already reported the cause when this is empty; stopping here avoids a string of
  // follow-on failures.
  ASSERT_FALSE(bytes.empty());

  ShaderInfo info;
  std::string error;
  ASSERT_TRUE(CheckShaderBytecode(bytes, program.kind, 300, &info, &error)) << error;
  EXPECT_EQ(info.kind, program.kind);
  EXPECT_EQ(info.version, program.version);
  EXPECT_EQ(info.instructionCount, program.instructionCount);

  // Left unset until DetectShaderKind succeeds, so the detection is an ASSERT: the comparison
  // after it must not run on an unset value.
  ShaderKind detected;
  ASSERT_TRUE(DetectShaderKind(bytes, &detected));
  EXPECT_EQ(detected, program.kind);

  std::string source;
  ASSERT_TRUE(TranslateShader(bytes, "glsl120", &source, &error)) << error;
  EXPECT_NE(source.find("void main()"), std::string::npos) << source;
}

// The name function supplies the last part of each test's name. GoogleTest accepts only letters,
// digits and underscores there and needs the names to be unique within the suite, which restricts
// what the name fields may contain.
INSTANTIATE_TEST_SUITE_P(Assembled, GoodProgramTest, testing::ValuesIn(kGoodPrograms),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A malformed or unacceptable stream and the arguments to check it with. The expected kind is the
// one the caller asks for, which in the mismatch cases differs from the one in the version token.
struct BrokenStream {
  const char* name;
  Bytes bytes;
  ShaderKind expected;
  int maxVersion;
  // Searched for as a substring, so a case can pin down the numbers that matter and leave the rest
  // of the wording free.
  const char* errorFragment;
};

std::vector<BrokenStream> BrokenStreams() {
  // Five tokens make 20 bytes, and the extra byte pushed below makes the 21 that the expected
  // message names.
  Bytes oddSize = FromTokens({kVs20, kMov, kMovDestination, kMovSource, kEnd});
  oddSize.push_back(0);
  // The top byte of an instruction token is its length in parameter tokens. With 0x05000001 at
  // token 1 the stream would have to reach token 6, but it ends at token 4. With 0x03000001 it
  // just fits by taking token 4, the end token, as a parameter, so the fault becomes a missing end
  // token. Opcodes are reported in decimal: 0x4B is 75 and 0x1234 is 4660.
  return {
      {"Empty", {}, ShaderKind::Vertex, 300, "empty shader bytecode"},
      {"SizeNotWholeTokens", oddSize, ShaderKind::Vertex, 300,
       "the size, 21 bytes, is not a whole number"},
      {"ShorterThanOneToken", {0x00, 0x02}, ShaderKind::Vertex, 300, "not a whole number"},
      {"NoVersionToken", FromTokens({0x12345678, kEnd}), ShaderKind::Vertex, 300,
       "first token 0x12345678 is no version token"},
      // mov oPos, v0 with the source's bit 31 clear.
      {"ParameterTokenWithoutItsBit", FromTokens({kVs20, kMov, kMovDestination, 0x10E40000, kEnd}),
       ShaderKind::Vertex, 300, "has a parameter token 0x10E40000 without bit 31 set"},
      {"ParameterTokenWithReservedBits",
       FromTokens({kVs20, kMov, kMovDestination, 0x90E48000, kEnd}), ShaderKind::Vertex, 300,
       "has a parameter token 0x90E48000 with reserved bits 14-15 set"},
      {"PixelWhereVertexExpected", FromTokens({kPs20, kEnd}), ShaderKind::Vertex, 300,
       "expected a vertex shader, found ps_2_0"},
      {"VertexWherePixelExpected", FromTokens({0xFFFE0300, kEnd}), ShaderKind::Pixel, 300,
       "expected a pixel shader, found vs_3_0"},
      {"AboveTheDeviceVersion", FromTokens({0xFFFF0300, kEnd}), ShaderKind::Pixel, 200,
       "ps_3_0 needs shader version 300, the device reports 200"},
      {"NoShaderModelAtAll", FromTokens({kVs20, kEnd}), ShaderKind::Vertex, 0,
       "vs_2_0 needs shader version 200, the device reports 0"},
      {"ShaderModel1", FromTokens({0xFFFE0101, kEnd}), ShaderKind::Vertex, 300,
       "vs_1_1 is not supported"},
      {"ShaderModel2Extended", FromTokens({0xFFFF0201, kEnd}), ShaderKind::Pixel, 300,
       "ps_2_x is not supported"},
      {"ShaderModel4", FromTokens({0xFFFE0400, kEnd}), ShaderKind::Vertex, 300,
       "vs_4_0 is not supported"},
      {"InstructionPastTheEnd", FromTokens({kVs20, 0x05000001, kMovDestination, kMovSource, kEnd}),
       ShaderKind::Vertex, 300,
       "the instruction at token 1 (opcode 1) is 5 tokens long, past the end"},
      // One token too long swallows the end token.
      {"InstructionOverTheEndToken",
       FromTokens({kVs20, 0x03000001, kMovDestination, kMovSource, kEnd}), ShaderKind::Vertex, 300,
       "no end token"},
      // Shorter than the parameters its opcode takes.
      {"InstructionTooShort", FromTokens({kVs20, 0x01000001, kMovDestination, kMovSource, kEnd}),
       ShaderKind::Vertex, 300,
       "the instruction at token 1 (opcode 1) is 1 tokens long, too short for its 2 parameters"},
      // A parameter token where the next instruction should start.
      {"ParameterTokenAfterAnInstruction", FromTokens({kVs20, 0x00000000, kMovSource, kEnd}),
       ShaderKind::Vertex, 300, "token 2 (0x90E40000) is not an instruction"},
      {"CommentPastTheEnd", FromTokens({kVs20, 0x0010FFFE, 0, kEnd}), ShaderKind::Vertex, 300,
       "the comment at token 1 is 16 tokens long, past the end"},
      {"NoEndToken", FromTokens({kVs20, kMov, kMovDestination, kMovSource}), ShaderKind::Vertex,
       300, "no end token"},
      {"VersionTokenOnly", FromTokens({kVs20}), ShaderKind::Vertex, 300, "no end token"},
      {"ReservedOpcode", FromTokens({kVs20, 0x0000004B, kEnd}), ShaderKind::Vertex, 300,
       "unknown opcode 75 at token 1"},
      // texcoord exists only in pixel shader model 1.
      {"ShaderModel1Opcode", FromTokens({kPs20, 0x01000040, 0x800F0000, kEnd}), ShaderKind::Pixel,
       300, "unknown opcode 64 at token 1"},
      {"OpcodeBeyondTheTable", FromTokens({kVs20, 0x00001234, kEnd}), ShaderKind::Vertex, 300,
       "unknown opcode 4660"},
      {"DataAfterTheEndToken", FromTokens({kVs20, kMov, kMovDestination, kMovSource, kEnd, 0}),
       ShaderKind::Vertex, 300, "4 bytes of data after the end token"},
  };
}

void PrintTo(const BrokenStream& stream, std::ostream* out) { *out << stream.name; }

class BrokenStreamTest : public testing::TestWithParam<BrokenStream> {};

TEST_P(BrokenStreamTest, IsRefusedWithItsCause) {
  const BrokenStream& stream = GetParam();
  ShaderInfo info;
  // A value that no successful check could produce, so that any write to info on the failing path
  // shows up in the last expectation.
  info.instructionCount = -1;
  std::string error;
  EXPECT_FALSE(
      CheckShaderBytecode(stream.bytes, stream.expected, stream.maxVersion, &info, &error));
  EXPECT_NE(error.find(stream.errorFragment), std::string::npos) << error;
  EXPECT_EQ(info.instructionCount, -1) << "info is left alone on failure";
}

INSTANTIATE_TEST_SUITE_P(Tokens, BrokenStreamTest, testing::ValuesIn(BrokenStreams()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Each register file at its last register, and what only some versions have.
const char* const kWithinTheirVersion[] = {
    "vs_2_0\ndefi i15, 2, 0, 0, 0\ndcl_position v15\nadd r11, v15, c255\nmova a0.x, c0.x\n"
    "add r0, r11, c[a0.x + 3]\nrep i15\nadd r0, r0, c1\nendrep\nmov oPos, r0\nmov oD1, r0\nmov "
    "oT7, r0\n",
    "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord7 o11\ndcl_2d s3\nmov r31, v0\n"
    "texldl r1, v0, s3\nmov o0, r31\nmov o11, r1\n",
    "ps_2_0\ndcl v1\ndcl t7\ndcl_2d s15\ntexld r11, t7, s15\nadd r0, r11, c31\nadd r0, r0, v1\n"
    "mov oC0, r0\nmov oC3, r0\nmov oDepth, r0.x\n",
    "ps_3_0\ndefi i0, 1, 0, 0, 0\ndcl_texcoord0 v9\ndcl vFace\ndcl_2d s15\nadd r31, v9, c223\n"
    "texld r1, v9, s15\nif b15\nmul r31, r31, r1\nendif\nrep i0\nadd r31, r31, c0\nendrep\n"
    "mov oC0, r31\n",
};

// The counterpart of the version rules below: registers such as c255, r11, s15 and o11 are the
// last of their files and must be accepted, so a bound that is one too low fails here and one too
// high fails there.
TEST(ShaderBytecodeCheck, TakesEveryRegisterFileUpToItsLastRegister) {
  for (const char* source : kWithinTheirVersion) {
    const Bytes bytes = Assemble(source);
    ShaderKind kind;
    // An ASSERT because kind is unset after a failed detection; it ends the whole loop, whereas a
    // refused program below is reported and the next one still runs.
    ASSERT_TRUE(DetectShaderKind(bytes, &kind)) << source;
    std::string error;
    // A null info is accepted when the caller only wants the verdict.
    EXPECT_TRUE(CheckShaderBytecode(bytes, kind, 300, nullptr, &error)) << error << "\n" << source;
  }
}

// A shader that is well formed as a token stream but breaks a rule of its own shader version.
// Exactly one of source and tokens is used: a null source selects the tokens.
struct VersionRule {
  const char* name;
  const char* source;  // assembled; or, where MojoShader's assembler refuses it already, tokens
  int instruction;     // -1: the shader as a whole
  const char* cause;
  // The default lets the entries written as assembly text leave this field out.
  std::vector<std::uint32_t> tokens = {};
};

constexpr std::uint32_t kVs30 = 0xFFFE0300;

// Instruction numbers count from 0 and include dcl, def and defi. In ConstantPastVs the dcl is 0
// and the add that reads c256 is 1. The first offending instruction is the one reported:
// TemporaryPastPs20 names r20 in both of its movs and expects 0. Declarations are checked for
// range too, so InputPastPs20 fails at its dcl and not at the mov that reads v2.
const VersionRule kVersionRules[] = {
    {"ConstantPastPs20", "ps_2_0\nmov r0, c300\nmov oC0, r0\n", 0,
     "mov): c300 is outside ps_2_0's constant registers c0-c31"},
    {"ConstantPastPs20ByOne", "ps_2_0\nmov r0, c32\nmov oC0, r0\n", 0, "c32 is outside"},
    {"ConstantPastPs30", "ps_3_0\nmov r0, c224\nmov oC0, r0\n", 0, "c224 is outside ps_3_0's"},
    {"ConstantPastVs", "vs_2_0\ndcl_position v0\nadd r0, v0, c256\nmov oPos, r0\n", 1,
     "add): c256 is outside vs_2_0's constant registers c0-c255"},
    {"TemporaryPastPs20", "ps_2_0\nmov r20, c0\nmov oC0, r20\n", 0,
     "r20 is outside ps_2_0's temporary registers r0-r11"},
    {"TemporaryPastVs20", "vs_2_0\ndcl_position v0\nmov r12, v0\nmov oPos, r12\n", 1,
     "r12 is outside"},
    {"TemporaryPastVs30", "vs_3_0\ndcl_position v0\ndcl_position o0\nmov r32, v0\nmov o0, v0\n", 2,
     "r32 is outside vs_3_0's temporary registers r0-r31"},
    {"InputPastPs20", "ps_2_0\ndcl v2\nmov oC0, v2\n", 0,
     "v2 is outside ps_2_0's input registers v0-v1"},
    {"InputPastPs30", "ps_3_0\ndcl_texcoord0 v10\nmov oC0, v10\n", 0, "v10 is outside"},
    {"SamplerPastPs", "ps_2_0\ndcl t0\ndcl_2d s16\ntexld r0, t0, s16\nmov oC0, r0\n", 1,
     "s16 is outside ps_2_0's sampler registers s0-s15"},
    {"SamplerPastVs30", "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_2d s4\nmov o0, v0\n", 2,
     "s4 is outside vs_3_0's sampler registers s0-s3"},
    {"OutputPastVs30", "vs_3_0\ndcl_position v0\ndcl_texcoord0 o12\nmov o12, v0\n", 1,
     "o12 is outside vs_3_0's output registers o0-o11"},
    {"TextureOutputPastVs20", "vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oT8, v0\n", 2,
     "oT8 is outside"},
    {"ColourOutputPastPs", "ps_3_0\nmov oC0, c0\nmov oC4, c0\n", 1, "oC4 is outside"},
    {"NoColourWritten", "ps_2_0\ndef c0, 1, 1, 1, 1\nmov r0, c0\n", -1,
     "the pixel shader never writes a colour to oC0"},
    {"OnlyASecondColourWritten", "ps_3_0\nmov oC1, c0\n", -1, "never writes a colour to oC0"},
    {"InputWithoutDeclaration", "ps_2_0\nmov oC0, t0\n", 0, "mov): t0 is used without a dcl"},
    // mov oPos, v3
    {"VertexInputWithoutDeclaration",
     nullptr,
     0,
     "v3 is used without a dcl",
     {kVs20, kMov, kMovDestination, 0x90E40003, kEnd}},
    // dcl t0; texld r0, t0, s2; mov oC0, r0
    {"SamplerWithoutDeclaration",
     nullptr,
     1,
     "texld): s2 is used without a dcl",
     {kPs20, 0x0200001F, 0x80000000, 0xB00F0000, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40802,
      kMov, 0x800F0800, 0x80E40000, kEnd}},
    // dcl_position v0; mov o3, v0
    {"Vs30OutputWithoutDeclaration",
     nullptr,
     1,
     "o3 is used without a dcl",
     {kVs30, kDclPosition, kDclUsagePosition, kDclInput0, kMov, 0xE00F0003, kMovSource, kEnd}},
    {"FlowControlInPs20", "ps_2_0\ndefi i0, 2, 0, 0, 0\nrep i0\nendrep\nmov oC0, c0\n", 1,
     "rep): ps_2_0 has no such instruction"},
    // dcl_position v0; texldl r0, v0, s0; mov oPos, r0
    {"TextureReadInVs20",
     nullptr,
     1,
     "texldl): vs_2_0 has no such instruction",
     {kVs20, kDclPosition, kDclUsagePosition, kDclInput0, 0x0300005F, 0x800F0000, kMovSource,
      0xA0E40800, kMov, kMovDestination, 0x80E40000, kEnd}},
    {"NoPredicateInVs20", "vs_2_0\ndcl_position v0\nsetp_gt p0, v0, c0\nmov oPos, v0\n", 1,
     "setp): vs_2_0 has no such instruction"},
    {"NoTextureCoordinatesInPs30", "ps_3_0\nmov oC0, t0\n", 0,
     "ps_3_0 has no texture coordinate registers"},
    // dcl_position v0; mov oPos, v0
    {"NoRasteriserOutputInVs30",
     nullptr,
     1,
     "vs_3_0 has no rasteriser output registers",
     {kVs30, kDclPosition, kDclUsagePosition, kDclInput0, kMov, kMovDestination, kMovSource, kEnd}},
};

// Prints the case name only; the entry itself holds a pointer that may be null.
void PrintTo(const VersionRule& rule, std::ostream* out) { *out << rule.name; }

class VersionRuleTest : public testing::TestWithParam<VersionRule> {};

// Checks three things about a refusal: the text of the cause, the instruction number handed back
// in the fault, and that the text begins with that same number.
TEST_P(VersionRuleTest, IsRefusedAtItsInstruction) {
  const VersionRule& rule = GetParam();
  // Entries without source text go in as raw tokens, because the assembler would reject them
  // before the check could see them.
  const Bytes bytes = rule.source ? Assemble(rule.source) : FromTokens(rule.tokens);
  ASSERT_FALSE(bytes.empty());
  ShaderKind kind;
  ASSERT_TRUE(DetectShaderKind(bytes, &kind));
  std::string error;
  ShaderFault fault;
  ShaderInfo info;
  info.instructionCount = -1;
  EXPECT_FALSE(CheckShaderBytecode(bytes, kind, 300, &info, &error, &fault));
  EXPECT_NE(error.find(rule.cause), std::string::npos) << error;
  // The message has to stay a single line, whatever the cause.
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(fault.instruction, rule.instruction) << error;
  if (rule.instruction >= 0) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. For instruction 1 the message must begin with "instruction 1 (", and the space and
    // bracket keep 12 from passing as 1.
    EXPECT_EQ(error.rfind("instruction " + std::to_string(rule.instruction) + " (", 0), 0u)
        << error;
  }
  EXPECT_EQ(info.instructionCount, -1) << "info is left alone on failure";
}

INSTANTIATE_TEST_SUITE_P(Direct3D9, VersionRuleTest, testing::ValuesIn(kVersionRules),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Through the project's assembler, which keeps the usages of ps_3_0 inputs.
ShaderInfo InfoOf(const char* source) {
  Bytes bytes;
  std::vector<AssemblyError> errors;
  // EXPECT and not ASSERT, because the fatal macros return without a value and this function has
  // to return a ShaderInfo. A failure is recorded and the caller continues with whatever info
  // holds.
  EXPECT_TRUE(AssembleShader("test.asm", source, &bytes, &errors))
      << (errors.empty() ? "" : errors[0].message) << "\n"
      << source;
  ShaderKind kind;
  ShaderInfo info;
  std::string error;
  // The order of the two calls matters: the check takes the kind that detection fills in, and the
  // && skips it when detection fails.
  EXPECT_TRUE(DetectShaderKind(bytes, &kind) &&
              CheckShaderBytecode(bytes, kind, 300, &info, &error))
      << error << "\n"
      << source;
  return info;
}

// Checks the link between two stages from their ShaderInfo alone. For shader model 3 the usage and
// its index have to agree while the register numbers may differ; the stages must also both be
// model 3 or both be model 2.
TEST(ShaderLink, MatchesShaderModel3InputsToOutputsByUsageAndIndex) {
  const ShaderInfo vertex3 = InfoOf(
      "vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_texcoord3 o5\ndcl_color1 o2\n"
      "mov o0, v0\nmov o5, v1\nmov o2, v1\n");
  EXPECT_EQ(vertex3.inputs.size(), 2u);
  // Fatal, since the lines below index into the outputs. The inputs are only counted, so a plain
  // EXPECT is enough for them.
  ASSERT_EQ(vertex3.outputs.size(), 3u);
  // The outputs are expected in the order of their declarations. They are declared as o0, o5, o2,
  // so element 1 is texcoord3 in o5; sorted by register it would have been color1 in o2.
  EXPECT_EQ(SemanticName(vertex3.outputs[1].usage, vertex3.outputs[1].usageIndex), "texcoord3");
  EXPECT_EQ(vertex3.outputs[1].registerNumber, 5);
  // The model 2 pair. Neither shader declares output semantics, and the cases use them both for
  // the version mismatches and for a link that succeeds without any matching of usages.
  const ShaderInfo vertex2 = InfoOf("vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oT0, v0\n");
  const ShaderInfo pixel2 = InfoOf("ps_2_0\ndcl t0\nmov oC0, t0\n");
  struct Case {
    const char* name;
    const ShaderInfo* vertex;
    const char* pixel;  // ps_3_0 unless given
    const char* cause;  // nullptr: links
  };
  // The two failing semantics each change one half of a pair the vertex shader does write:
  // texcoord2 has the right usage with the wrong index, and color3 has the index of texcoord3 with
  // the usage of color1. Passing either would mean that only half of the semantic is compared.
  const Case cases[] = {
      {"the same semantics in other registers", &vertex3,
       "ps_3_0\ndcl_color1 v0\ndcl_texcoord3 v7\nadd r0, v0, v7\nmov oC0, r0\n", nullptr},
      {"a subset, and vFace", &vertex3, "ps_3_0\ndcl vFace\ndcl_texcoord3 v1\nmov oC0, v1\n",
       nullptr},
      {"no inputs", &vertex3, "ps_3_0\nmov oC0, c0\n", nullptr},
      {"another index", &vertex3, "ps_3_0\ndcl_texcoord2 v1\nmov oC0, v1\n",
       "the pixel shader reads texcoord2 (v1), which the vertex shader does not write"},
      {"another usage with the index", &vertex3, "ps_3_0\ndcl_color3 v0\nmov oC0, v0\n",
       "reads color3 (v0)"},
      {"ps_3_0 after vs_2_0", &vertex2, "ps_3_0\nmov oC0, c0\n",
       "a ps_3_0 runs only with a vs_3_0"},
      {"ps_2_0 after vs_3_0", &vertex3, "ps_2_0\nmov oC0, c0\n",
       "a vs_3_0 runs only with a ps_3_0"},
      {"shader model 2 by registers", &vertex2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A null pixel source stands for the ps_2_0 prepared above.
    const ShaderInfo pixel = c.pixel ? InfoOf(c.pixel) : pixel2;
    std::string error;
    // One comparison serves both outcomes: linking must succeed exactly when the case names no
    // cause.
    EXPECT_EQ(CheckShaderLink(*c.vertex, pixel, &error), c.cause == nullptr)
        << c.name << ": " << error;
    if (c.cause) {
      EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << ": " << error;
    }
  }
}

// Lines of a shader, made to the size of a limit.
std::string Repeated(const std::string& line, int count) {
  std::string text;
  // The line break is added here, so the text passed in must not end with one. It may contain
  // several lines itself, as "if b0\nelse\nendif" does, and then count repeats the whole group.
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// Wraps body in depth opening and closing lines. The body has to end with a line break, which the
// results of Repeated and Nested do unless they are empty. Nested in itself, two loops around
// three reps give blocks 5 deep.
std::string Nested(const std::string& opener, const std::string& closer, int depth,
                   const std::string& body = "") {
  return Repeated(opener, depth) + body + Repeated(closer, depth);
}

// The start and end of a shader of each version that passes every other check.
const std::string kVs20Head = "vs_2_0\ndefi i0, 2, 0, 0, 0\ndefb b0, true\ndcl_position v0\n";
const std::string kVs20Tail = "mov oPos, v0\n";
// The instruction numbers in Limits() depend on the length of these heads. The vs_2_0 head has
// three instructions, this one four and the two pixel heads two each, so what follows starts at 3,
// 4 and 2. A line added to a head moves the expected numbers of the cases built on it.
const std::string kVs30Head =
    "vs_3_0\ndefi i0, 2, 0, 0, 0\ndefb b0, true\ndcl_position v0\ndcl_position o0\n";
const std::string kVs30Tail = "mov o0, v0\n";
const std::string kPs20Head = "ps_2_0\ndcl t0\ndcl_2d s0\n";
const std::string kPs30Head = "ps_3_0\ndefi i0, 2, 0, 0, 0\ndcl_texcoord0 v0\n";
// Writes oC0, without which a pixel shader is refused as a whole before its size could be the only
// thing in question.
const std::string kPsTail = "mov oC0, c0\n";

// Two shaders that differ only around one limit. Testing both sides shows that the bound is exact,
// and that the second shader is refused for the step past the limit and not for something the pair
// has in common.
struct Limit {
  const char* name;
  std::string atTheLimit;    // passes
  std::string pastTheLimit;  // refused
  int instruction;           // where, -1: the shader as a whole
  const char* cause;
};

// The instruction numbers follow from the heads. In Vs30StaticIfNesting the ifs start at 4, so the
// 25th is 4 + 24 = 28. In Vs20StaticFlowCount eight groups of if, else and endif fill 3 to 26 and
// the rep lands on 27; each if and else counts and endif does not, so 8 * 2 = 16 is the limit and
// the rep is number 17.
std::vector<Limit> Limits() {
  // A cheap filler that costs one arithmetic slot, used to reach a slot limit exactly.
  const std::string add = "add r0, r0, c0";
  // Slots are not instructions, and the tail's mov takes one as well. Ps20ArithmeticSlots: 7
  // sincos at 8 slots are 56, plus 7 adds and the mov make 64. Vs20Slots: 63 m4x4 at 4 are 252,
  // plus 3 adds and the mov make 256. Ps30Slots: 102 pairs of rep and endrep at 5 a pair are 510,
  // plus one add and the mov make 512. Such totals belong to no single instruction, hence the -1.
  return {
      {"Vs20RepNesting", kVs20Head + Nested("rep i0", "endrep", 1) + kVs20Tail,
       kVs20Head + Nested("rep i0", "endrep", 2) + kVs20Tail, 4,
       "rep): rep/loop blocks nested 2 deep, vs_2_0 allows 1"},
      {"Vs30RepAndLoopNesting",
       kVs30Head + Nested("loop aL, i0", "endloop", 2, Nested("rep i0", "endrep", 2)) + kVs30Tail,
       kVs30Head + Nested("loop aL, i0", "endloop", 2, Nested("rep i0", "endrep", 3)) + kVs30Tail,
       8, "rep): rep/loop blocks nested 5 deep, vs_3_0 allows 4"},
      {"Vs30StaticIfNesting", kVs30Head + Nested("if b0", "endif", 24) + kVs30Tail,
       kVs30Head + Nested("if b0", "endif", 25) + kVs30Tail, 28,
       "if): static if blocks nested 25 deep, vs_3_0 allows 24"},
      {"Ps30DynamicIfNesting", kPs30Head + Nested("if_gt v0.x, c0.x", "endif", 24) + kPsTail,
       kPs30Head + Nested("if_gt v0.x, c0.x", "endif", 25) + kPsTail, 26,
       "ifc): dynamic if blocks nested 25 deep, ps_3_0 allows 24"},
      {"Vs20StaticFlowCount", kVs20Head + Repeated("if b0\nelse\nendif", 8) + kVs20Tail,
       kVs20Head + Repeated("if b0\nelse\nendif", 8) + "rep i0\nendrep\n" + kVs20Tail, 27,
       "rep): static flow control instruction 17, vs_2_0 allows 16"},
      {"Vs20CallNesting",
       kVs20Head + "call l0\n" + kVs20Tail + "ret\nlabel l0\nret\nlabel l1\nret\n",
       kVs20Head + "call l0\n" + kVs20Tail + "ret\nlabel l0\ncall l1\nret\nlabel l1\nret\n", 7,
       "call): calls nested 2 deep, vs_2_0 allows 1"},
      {"Ps30CallNesting",
       kPs30Head + "call l0\n" + kPsTail +
           "ret\nlabel l0\ncall l1\nret\nlabel l1\ncall l2\nret\nlabel l2\ncall l3\nret\n"
           "label l3\nret\nlabel l4\nret\n",
       kPs30Head + "call l0\n" + kPsTail +
           "ret\nlabel l0\ncall l1\nret\nlabel l1\ncall l2\nret\nlabel l2\ncall l3\nret\n"
           "label l3\ncall l4\nret\nlabel l4\nret\n",
       15, "call): calls nested 5 deep, ps_3_0 allows 4"},
      {"Ps20ArithmeticSlots",
       kPs20Head + Repeated("sincos r0.xy, r0.x, c0, c1", 7) + Repeated(add, 7) + kPsTail,
       kPs20Head + Repeated("sincos r0.xy, r0.x, c0, c1", 7) + Repeated(add, 8) + kPsTail, -1,
       "ps_2_0 allows 64 arithmetic instruction slots, the shader uses 65"},
      {"Ps20TextureSlots", kPs20Head + Repeated("texld r0, t0, s0", 32) + kPsTail,
       kPs20Head + Repeated("texld r0, t0, s0", 33) + kPsTail, -1,
       "ps_2_0 allows 32 texture instruction slots, the shader uses 33"},
      {"Vs20Slots", kVs20Head + Repeated("m4x4 r0, v0, c0", 63) + Repeated(add, 3) + kVs20Tail,
       kVs20Head + Repeated("m4x4 r0, v0, c0", 63) + Repeated(add, 4) + kVs20Tail, -1,
       "vs_2_0 allows 256 instruction slots, the shader uses 257"},
      {"Vs30Slots", kVs30Head + Repeated(add, 511) + kVs30Tail,
       kVs30Head + Repeated(add, 512) + kVs30Tail, -1,
       "vs_3_0 allows 512 instruction slots, the shader uses 513"},
      {"Ps30Slots", kPs30Head + Repeated("rep i0\nendrep", 102) + Repeated(add, 1) + kPsTail,
       kPs30Head + Repeated("rep i0\nendrep", 102) + Repeated(add, 2) + kPsTail, -1,
       "ps_3_0 allows 512 instruction slots, the shader uses 513"},
  };
}

class LimitTest : public testing::TestWithParam<Limit> {};

void PrintTo(const Limit& limit, std::ostream* out) { *out << limit.name; }

TEST_P(LimitTest, PassesAtTheLimitAndIsRefusedPastIt) {
  const Limit& limit = GetParam();
  // Both are assembled before either is checked, so MojoShader's assembler must accept the shader
  // past the limit too.
  const Bytes at = Assemble(limit.atTheLimit), past = Assemble(limit.pastTheLimit);
  ShaderKind kind;
  // The kind is read once and reused for the second shader, which holds because both texts of a
  // pair begin with the same head.
  ASSERT_TRUE(DetectShaderKind(at, &kind));
  std::string error;
  EXPECT_TRUE(CheckShaderBytecode(at, kind, 300, nullptr, &error)) << error;
  ShaderFault fault;
  EXPECT_FALSE(CheckShaderBytecode(past, kind, 300, nullptr, &error, &fault));
  EXPECT_NE(error.find(limit.cause), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(fault.instruction, limit.instruction) << error;
}

INSTANTIATE_TEST_SUITE_P(Direct3D9, LimitTest, testing::ValuesIn(Limits()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A vertex shader of 416 bytes with rep nested 30 deep, which the GLSL
// compiler behind the translation takes minutes and gigabytes over, is
// refused at the second rep.
TEST(ShaderBytecodeCheck, RefusesDeepNestingBeforeTranslation) {
  const std::string path =
      std::string(FIXTURES_DIR) + "/fuzz-regressions/shader/rep-nested-30-deep.vso";
  std::string error;
  EXPECT_FALSE(LoadShaderFile(path, ShaderKind::Vertex, 300, nullptr, nullptr, &error));
  // Compared whole and not by fragment, which also fixes how the loader puts the path and a colon
  // in front of the message from the check. The caller here wants neither bytes nor info and
  // passes null for both.
  EXPECT_EQ(error, path + ": instruction 3 (rep): rep/loop blocks nested 2 deep, vs_2_0 allows 1");
}

// Blocks that do not nest as Direct3D 9 requires, and calls it refuses,
// as tokens where MojoShader's assembler would refuse them already.
TEST(ShaderBytecodeCheck, RefusesBlocksAndCallsOutOfOrder) {
  // The top byte is again the parameter count: rep takes one, the integer register, and endrep
  // takes none.
  constexpr std::uint32_t kRepI0 = 0x01000026, kI0 = 0xF0E40000, kEndRep = 0x00000027;
  constexpr std::uint32_t kBreak = 0x0000002C, kElse = 0x0000002A, kRet = 0x0000001C;
  constexpr std::uint32_t kCall = 0x01000019, kLabel = 0x0100001E;
  // The register number sits in the low bits, so l0 and l1 differ only in the last digit.
  constexpr std::uint32_t kL0 = 0xA0E41000, kL1 = 0xA0E41001;
  // The version token followed by defi i0, 2, 0, 0, 0, whose length of 5 covers the register and
  // four values. It gives the rep in the cases below a defined i0.
  const std::vector<std::uint32_t> head = {kVs30, 0x05000030, 0xF00F0000, 2, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> body;
    // Mostly the text after the instruction number. The causes without a bracketed instruction
    // name are matched by their wording alone.
    const char* cause;
  } const cases[] = {
      {"EndrepWithoutRep", {kEndRep}, "(endrep): no rep block open to end"},
      {"ElseWithoutIf", {kElse}, "(else): no if block open"},
      {"BreakOutsideALoop", {kBreak}, "(break): not inside a rep or loop block"},
      {"RepNeverEnded", {kRepI0, kI0}, "a rep block is never ended"},
      {"LabelInsideARep", {kRepI0, kI0, kLabel, kL0, kEndRep}, "(label): a block before it"},
      {"CallOfNoLabel", {kCall, kL1, kRet, kLabel, kL0, kRet}, "(call): no label l1 to call"},
      {"Recursion", {kCall, kL0, kRet, kLabel, kL0, kCall, kL0, kRet}, "recursion"},
      {"LabelTwice", {kRet, kLabel, kL0, kRet, kLabel, kL0, kRet}, "label l0 is defined twice"},
  };
  for (const Case& c : cases) {
    // Copied afresh for each case, so that no case sees the body of the one before.
    std::vector<std::uint32_t> tokens = head;
    tokens.insert(tokens.end(), c.body.begin(), c.body.end());
    tokens.push_back(kEnd);
    std::string error;
    EXPECT_FALSE(CheckShaderBytecode(FromTokens(tokens), ShaderKind::Vertex, 300, nullptr, &error))
        << c.name;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << ": " << error;
  }
}

// Cuts a valid shader at each length from 0 up to one byte short of the whole. Three out of four
// lengths split a token; the rest end on a token boundary and have lost at least the end token.
// Each one has to be refused with a message.
TEST(ShaderBytecodeCheck, RefusesEveryTruncationOfARealShader) {
  const Bytes whole = Assemble(
      "ps_2_0\ndef c0, 1, 0.5, 0, 1\ndcl t0.xyz\nnrm r0.xyz, t0\nmul r0, r0, c0\nmov oC0, r0\n");
  // The refusals below prove something only if the uncut shader passes. Both outputs may be null.
  ASSERT_TRUE(CheckShaderBytecode(whole, ShaderKind::Pixel, 200, nullptr, nullptr));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // A view of the first size bytes without a copy, so the check has to rely on the length it is
    // given and not on the data that follows.
    const std::span<const std::uint8_t> prefix(whole.data(), size);
    std::string error;
    EXPECT_FALSE(CheckShaderBytecode(prefix, ShaderKind::Pixel, 200, nullptr, &error)) << size;
    EXPECT_FALSE(error.empty()) << size;
  }
}

TEST(ShaderBytecodeCheck, SkipsCommentsWithoutCountingThem) {
  // The upper half of a comment token is its length, here 2, and the two tokens it covers are
  // chosen to mislead: a mov and an end token. Reading them as code would end the shader early.
  // The second comment has length 0 and is directly followed by the real end token. What remains
  // to be counted is the dcl and the mov.
  const Bytes bytes = FromTokens({kVs20, 0x0002FFFE, kMov, kEnd, kDclPosition, kDclUsagePosition,
                                  kDclInput0, kMov, kMovDestination, kMovSource, 0x0000FFFE, kEnd});
  ShaderInfo info;
  std::string error;
  ASSERT_TRUE(CheckShaderBytecode(bytes, ShaderKind::Vertex, 200, &info, &error)) << error;
  EXPECT_EQ(info.instructionCount, 2);
}

// Detection needs four whole bytes with a known upper half and looks no further. Three bytes that
// begin like vs_2_0 are too few, while ps_1_1 is recognised as a pixel shader although the full
// check supports no shader model 1.
TEST(ShaderKindDetection, NeedsAVersionToken) {
  ShaderKind kind;
  EXPECT_FALSE(DetectShaderKind(Bytes{}, &kind));
  EXPECT_FALSE(DetectShaderKind(Bytes{0x00, 0x02, 0xFE}, &kind));
  EXPECT_FALSE(DetectShaderKind(FromTokens({0x12345678}), &kind));
  ASSERT_TRUE(DetectShaderKind(FromTokens({0xFFFF0101}), &kind));
  EXPECT_EQ(kind, ShaderKind::Pixel);
}

// Calls the translation directly, without the check in front of it, so that MojoShader's own
// errors come through. The unknown opcode is the second token, which starts at byte 4, right after
// the version token.
TEST(ShaderTranslation, ReportsMojoShaderErrorsWithTheirPosition) {
  std::string source = "untouched";
  std::string error;
  EXPECT_FALSE(TranslateShader(FromTokens({kVs20, 0x0000004B, kEnd}), "glsl120", &source, &error));
  EXPECT_NE(error.find("(at byte 4)"), std::string::npos) << error;
  // A failed translation leaves the caller's string as it was.
  EXPECT_EQ(source, "untouched");

  // A valid shader, so the unknown profile is the only thing that can make the next call fail.
  const Bytes good = Assemble(kGoodPrograms[0].source);
  EXPECT_FALSE(TranslateShader(good, "no-such-profile", &source, &error));
  EXPECT_NE(error.find("no-such-profile"), std::string::npos) << error;

  EXPECT_FALSE(TranslateShader(Bytes{}, "glsl120", &source, &error));
  EXPECT_EQ(error, "empty shader bytecode");
}

// MojoShader's glspirv profile aborts the program on a shader of
// declarations only (found by the shader fuzzer); the others translate it.
TEST(ShaderTranslation, RefusesDeclarationsOnlyForGlspirv) {
  // A complete stream with a version, one dcl and an end token, but no instruction that does any
  // work.
  const Bytes declarations = FromTokens({kVs20, kDclPosition, kDclUsagePosition, kDclInput0, kEnd});
  std::string source, error;
  EXPECT_TRUE(TranslateShader(declarations, "glsl120", &source, &error)) << error;
  EXPECT_FALSE(TranslateShader(declarations, "glspirv", &source, &error));
  EXPECT_EQ(error, "a shader of declarations only, which glspirv cannot translate");
  // The control: the same declaration followed by a mov translates with glspirv, so the refusal
  // above depends on the shader and not on the profile.
  EXPECT_TRUE(TranslateShader(Assemble(kGoodPrograms[0].source), "glspirv", &source, &error))
      << error;
}

// The driver hands GL each stage's float uniform array itself, so it must
// know which register each element holds: read from MojoShader's own GLSL.
TEST(ShaderTranslation, ReadsWhichRegisterEachUniformArrayElementHolds) {
  struct Case {
    const char* name;
    const char* source;
    // Selects the stage whose names are looked up in the GLSL; the pixel stage uses names such as
    // ps_uniforms_vec4 and ps_c0.
    bool vertex;
    // First register and number of registers: {10, 6} covers c10 to c15.
    std::vector<RegisterRange> ranges;
    // Indexed by array element, with the register number as the value.
    std::vector<int> elements;  // empty with layoutRead false: refused
    bool layoutRead = true;
  };
  // In the first case c7 is missing from the expected list because its def fixes the value in the
  // shader, which leaves c0, c3 and c10 to be supplied. In the second the range takes six
  // elements, c15 lies inside it and gets none of its own, and c2 follows as the seventh. A shader
  // without constants is a readable layout with no elements, unlike the last two cases, where the
  // given range disagrees with the translation.
  const Case cases[] = {
      {"single registers in an order of MojoShader's", "ps_2_0\ndef c7, 0, 0, 0, 0\n"
       "dcl t0\nadd r0, t0, c10\nmad r0, r0, c3, c0\nmax r0, r0, c7\nmov oC0, r0\n",
       false, {}, {0, 3, 10}},
      {"a relatively addressed range and a register inside it",
       "vs_2_0\n; ctab table c10 6 vector float 1 4 6\ndcl_position v0\nmova a0.x, v0.x\n"
       "mov r0, c[a0.x + 10]\nadd r0, r0, c15\n"
       "add oPos, r0, c2\n",
       true, {{10, 6}}, {10, 11, 12, 13, 14, 15, 2}},
      {"no constant at all", "vs_2_0\ndcl_position v0\nmov oPos, v0\n", true, {}, {}},
      {"a range the translation does not address", "vs_2_0\ndcl_position v0\nmov oPos, c2\n",
       true, {{10, 6}}, {}, false},
      {"a range of another size than the translation's",
       "vs_2_0\n; ctab table c10 6 vector float 1 4 6\ndcl_position v0\nmova a0.x, v0.x\n"
       "mov oPos, c[a0.x + 10]\n",
       true, {{10, 2}},
       {}, false},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures from the ASSERTs in this loop, which do not mention it
    // themselves.
    SCOPED_TRACE(c.name);
    std::string glsl, error;
    Bytes bytes;
    std::vector<AssemblyError> errors;
    ASSERT_TRUE(AssembleShader("test.asm", c.source, &bytes, &errors))
        << (errors.empty() ? "" : errors[0].message);
    ASSERT_TRUE(TranslateShader(bytes, "glsl120", &glsl, &error)) << error;
    // Starts with a stray value to show that old contents are dropped. This holds on refusal as
    // well: unlike the loader and the translation, this function empties its output when it fails.
    std::vector<int> elements{99};
    EXPECT_EQ(ReadFloatUniformLayout(glsl, c.vertex, c.ranges, &elements), c.layoutRead) << glsl;
    EXPECT_EQ(elements, c.elements) << glsl;
  }
  // A layout it cannot read whole is refused rather than guessed.
  std::vector<int> elements;
  // The array has two elements but only one of them is tied to a register, so element 1 would be
  // unknown.
  EXPECT_FALSE(ReadFloatUniformLayout("uniform vec4 ps_uniforms_vec4[2];\n"
                                      "#define ps_c0 ps_uniforms_vec4[0]\n",
                                      false, {}, &elements));
  // Two registers claim element 0, so neither can be taken as its owner.
  EXPECT_FALSE(ReadFloatUniformLayout("uniform vec4 ps_uniforms_vec4[1];\n"
                                      "#define ps_c0 ps_uniforms_vec4[0]\n"
                                      "#define ps_c4 ps_uniforms_vec4[0]\n",
                                      false, {}, &elements));
  EXPECT_TRUE(elements.empty());
}

// Gives each test an empty directory of its own and removes it afterwards, whether the test passed
// or not.
class ShaderFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart that run at the same time, be it
    // in one binary started several times or in a sharded run.
    directory_ = std::filesystem::path(testing::TempDir()) /
                 ("shader_file_" + std::to_string(getpid()) + "_" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(directory_);
  }
  // Recursive, since one test creates a subdirectory as well as files.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string PathOf(const char* name) const { return (directory_ / name).string(); }

  std::filesystem::path directory_;
};

// Covers the successful path: the bytes come back exactly as written and info is filled from the
// same load. The maximum of 200 equals the shader's version, so the limit is inclusive.
TEST_F(ShaderFileTest, LoadsACheckedFile) {
  const Bytes written = Assemble(kGoodPrograms[1].source);
  WriteFile(PathOf("good.pso"), written);
  Bytes read;
  ShaderInfo info;
  std::string error;
  ASSERT_TRUE(LoadShaderFile(PathOf("good.pso"), ShaderKind::Pixel, 200, &read, &info, &error))
      << error;
  EXPECT_EQ(read, written);
  EXPECT_EQ(info.kind, ShaderKind::Pixel);
  EXPECT_EQ(info.version, 200);
}

TEST_F(ShaderFileTest, NamesTheFileAndTheCause) {
  WriteFile(PathOf("pixel.vso"), Assemble(kGoodPrograms[1].source));
  WriteFile(PathOf("empty.vso"), {});
  // Sparse, so the test does not write a megabyte.
  WriteFile(PathOf("large.vso"), {});
  // One byte past the limit of 1 << 20, giving the 1048577 in the expected message.
  std::filesystem::resize_file(PathOf("large.vso"), (1u << 20) + 1);
  // A directory can be opened for reading on Linux and fails only at the read, which is why its
  // message differs from that of the missing file.
  std::filesystem::create_directory(PathOf("directory.vso"));

  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      // Worded as the model loader words them.
      {"missing.vso", "cannot open: No such file or directory"},
      {"directory.vso", "cannot read: Is a directory"},
      {"large.vso", "too large (1048577 bytes, at most 1048576)"},
      {"empty.vso", "empty shader bytecode"},
      {"pixel.vso", "expected a vertex shader, found ps_2_0"},
  };
  for (const auto& test : cases) {
    // Recognisable contents that must survive each failed load.
    Bytes bytes{1, 2, 3};
    std::string error;
    EXPECT_FALSE(
        LoadShaderFile(PathOf(test.name), ShaderKind::Vertex, 300, &bytes, nullptr, &error));
    EXPECT_EQ(error, PathOf(test.name) + ": " + test.cause);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3})) << test.name << ": output left alone on failure";
  }
}

// The demo's two shaders as written by hand in assembly and, once built, as
// the build compiles them from HLSL into bin/.
struct DemoShader {
  const char* source;
  // Looked for in BIN_DIR; the checks on it run only if the file is there.
  const char* built;
  ShaderKind kind;
  int maxSlots;      // vs_2_0: 256 instruction slots; ps_2_0: 64 arithmetic
  int maxConstants;  // float constant registers: 256 and 32
};

const DemoShader kDemoShaders[] = {
    {"NormalMesh_DirPointLightVS.vsa", "NormalMesh_DirPointLightVS.vso", ShaderKind::Vertex, 256,
     256},
    {"NormalMesh_DirPointLightPS.psa", "NormalMesh_DirPointLightPS.pso", ShaderKind::Pixel, 64, 32},
};

// Returns an empty string if the file cannot be opened, because reading from a failed stream ends
// at once. The caller therefore tests for an empty result.
std::string ReadText(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void PrintTo(const DemoShader& shader, std::ostream* out) { *out << shader.source; }

class DemoShaderTest : public testing::TestWithParam<DemoShader> {};

// Checks the hand-written shader against the model 2.0 limits, then uses its slot count as the
// upper bound for the compiled one, if that has been built.
TEST_P(DemoShaderTest, AssemblesWithinShaderModel2Limits) {
  const DemoShader& shader = GetParam();
  const std::string text = ReadText(std::string(FIXTURES_DIR "/hand_written/") + shader.source);
  // Catches a missing fixture here, where the message can name it, and not as an assembling error
  // on empty text.
  ASSERT_FALSE(text.empty()) << shader.source;
  const Bytes bytes = Assemble(text);

  ShaderInfo info;
  std::string error;
  ASSERT_TRUE(CheckShaderBytecode(bytes, shader.kind, 200, &info, &error)) << error;
  EXPECT_EQ(info.version, 200);

  std::string source;
  ASSERT_TRUE(TranslateShader(bytes, "glsl120", &source, &error)) << error;
  EXPECT_NE(source.find("void main()"), std::string::npos);

  // MojoShader counts the slots the way the shader model limits them (nrm
  // and pow as 3) but does not enforce the limits itself.
  const MOJOSHADER_parseData* parsed =
      MOJOSHADER_parse("glsl120", nullptr, bytes.data(), static_cast<unsigned>(bytes.size()),
                       nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  // Only EXPECTs stand between the parse and the free, as a fatal assertion would return early and
  // leak the parse data.
  EXPECT_LE(parsed->instruction_count, shader.maxSlots);
  for (int index = 0; index < parsed->uniform_count; ++index) {
    // A register index has to be below the number of registers: with 32 for the pixel shader the
    // last one allowed is c31.
    EXPECT_LT(parsed->uniforms[index].index, shader.maxConstants);
  }
  // Constants set by def occupy the same registers as those supplied from outside, so they are
  // held to the same bound.
  for (int index = 0; index < parsed->constant_count; ++index) {
    EXPECT_LT(parsed->constants[index].index, shader.maxConstants);
  }
  // Copied out before the parse data is freed, since the comparison with the compiled shader needs
  // it later.
  const int handWrittenSlots = parsed->instruction_count;
  MOJOSHADER_freeParseData(parsed);

  // The compiled shader loads as shader model 2.0 and takes no more slots.
  const std::string built = std::string(BIN_DIR "/") + shader.built;
  if (std::filesystem::exists(built)) {
    Bytes loaded;
    ASSERT_TRUE(LoadShaderFile(built, shader.kind, 200, &loaded, nullptr, &error)) << error;
    const MOJOSHADER_parseData* compiled =
        MOJOSHADER_parse("glsl120", nullptr, loaded.data(), static_cast<unsigned>(loaded.size()),
                         nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(compiled->error_count, 0) << built;
    EXPECT_LE(compiled->instruction_count, handWrittenSlots) << built;
    MOJOSHADER_freeParseData(compiled);
  }
}

INSTANTIATE_TEST_SUITE_P(Assets, DemoShaderTest, testing::ValuesIn(kDemoShaders),
                         [](const auto& testInfo) {
                           // Named by kind because the file names contain a dot, which is not
                           // allowed in a test name. This stays unique only while the table has
                           // one shader of each kind.
                           return std::string(testInfo.param.kind == ShaderKind::Vertex ? "Vertex"
                                                                                        : "Pixel");
                         });

}  // namespace
}  // namespace shadekit
