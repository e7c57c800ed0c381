// The core's own bytecode writer and constant table reader, which the HLSL
// compiler runs on every system, against MojoShader where it is: listings
// of every instruction, declaration, operand form and table shape the
// compiler writes make the same bytes as the core's assembler makes, and the
// tables read back as MojoShader reads them; wrong listings fail on their
// line; corrupt tables are refused with the cause.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hlsl_compiler.h"
#include "mojoshader_reference.h"
#include "shader/bytecode_writer.h"
#include "shader/shader_bytecode.h"

namespace {

using shadekit::AssemblyError;

struct ListingCase {
  const char* name;
  std::string listing;
};

// Forty uniforms in every register set: more than one block of the table,
// names that are the tails of others, and types met again.
std::string ManyUniforms() {
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        lines += "; ctab light" + n + " c" + std::to_string(i) + " 1 vector float 1 4 1\n";
        break;
      case 1:
        lines += "; ctab ght" + std::to_string(i - 1) + " c" + n + " 1 scalar float 1 1 1\n";
        break;
      case 2:
        lines += "; ctab count" + n + " i" + std::to_string(i / 4) + " 1 scalar int 1 1 1\n";
        break;
      default:
        lines += "; ctab on" + n + " b" + std::to_string(i / 4) + " 1 scalar bool 1 1 1\n";
        break;
    }
  }
  return lines;
}

const ListingCase kListings[] = {
    {"vertex_2_0_inputs_outputs_and_numbers",
     "vs_2_0\n"
     "dcl_position v0\ndcl_normal v1\ndcl_texcoord3 v2\ndcl_blendweight v3\ndcl_color1 v4\n"
     "def c10, 1e+10, -1e-05, 16777216, -0\n"
     "def c11, 1.17549435e-38, -3.40282347e+38, 0.5, -2\n"
     "mov oPos, v0\nmov oD0, v1.x\nmov oD1.xy, -v1.yzxw\nmov oT3, v2\n"
     "mov oFog.x, v3.y\nmov oPts.x, c10.z\nmov oT0.xzw, c11.wzy\n"},
    {"vertex_2_0_arithmetic",
     "vs_2_0\n; a comment of its own\ndcl_position v0\n"
     "def c0, 0.5, 1, 2, 3\ndef c4, -1.5500992e-06, -2.1701389e-05, 0.0026041667, 0.00026041668\n"
     "def c5, -0.020833334, -0.125, 1, 0.5\n"
     "add r0, v0, c0 // and one after\nsub r0, r0, c0.x\nmad r0, r0, c0.y, -c0.z\n"
     "mul r1, r0, r0\nrcp r1.x, r1.x\nrsq r1.y, r1.y\ndp3 r2.x, r0, r1\ndp4 r2.y, r0, r1\n"
     "min r3, r0, r1\nmax r3, r3, r0\nslt r4, r0, r1\nsge r4, r4, r0\nexp r5.x, r0.x\n"
     "log r5.y, r0.y\nlit r6, r0\ndst r7, r0, r1\nlrp r8, r0, r1, r2\nfrc r8, r8\n"
     "m4x4 r9, v0, c0\nm4x3 r10.xyz, v0, c0\nm3x4 r11, v0, c0\nm3x3 r11.xyz, v0, c0\n"
     "m3x2 r11.xy, v0, c0\npow r1.x, r0.x, r1.y\ncrs r2.xyz, r0, r1\nsgn r3, r0, r1, r2\n"
     "abs r3, r3\nnrm r4.xyz, r0\nsincos r5.xy, r0.x, c4, c5\nexpp r6, r0.x\n"
     "logp r6.y, r0.x\nmova a0.x, r0.x\nmov r7, c[a0.x + 5]\nadd r7, r7, c[a0.x]\nnop\n"
     "mov_sat oPos, r7\n"},
    {"vertex_3_0",
     "vs_3_0\n"
     "; ctab palette c4 3 vector float 1 4 3\n; ctab skin c7 4 matrix_columns float 4 2 2\n"
     "; ctab height s0 1 object sampler2d 1 1 1\n; ctab steps i0 1 scalar int 1 1 1\n"
     "; ctab lit b0 1 scalar bool 1 1 1\n"
     "def c0, 0, 0, 0, 0\ndefi i0, 3, -2, 0, 1\ndefb b0, true\ndefb b1, false\n"
     "dcl_position v0\ndcl_texcoord v1\n"
     "dcl_position o0\ndcl_texcoord2 o1\ndcl_psize o2\ndcl_fog o3\ndcl_2d s0\n"
     "texldl r0, v1, s0\nsincos r1.xy, v1.x\nmova a0.x, v1.y\nmov r2, c[a0.x + 4]\n"
     "mov o0, v0\nmov_sat o1, -r0_abs.yzwx\nmov o2.x, r1.y\nadd o3.x, r2_abs.x, c0.x\n"},
    {"pixel_2_0",
     "ps_2_0\n"
     "; ctab tint c0 1 vector float 1 4 1\n; ctab ab c1 1 vector float 1 4 1\n"
     "; ctab b c2 1 vector float 1 4 1\n; ctab image s0 1 object sampler2d 1 1 1\n"
     "; ctab sky s1 1 object samplercube 1 1 1\n; ctab fog s2 1 object sampler3d 1 1 1\n"
     "; ctab line s3 1 object sampler1d 1 1 1\n; ctab m c3 3 matrix_rows float 3 3 1\n"
     "; ctab arr c6 2 vector float 1 4 2\n"
     "def c8, -1.5500992e-06, -2.1701389e-05, 0.0026041667, 0.00026041668\n"
     "def c9, -0.020833334, -0.125, 1, 0.5\n"
     "dcl t0.xy\ndcl t1\ndcl v0\ndcl_2d s0\ndcl_cube s1\ndcl_volume s2\ndcl_2d s3\n"
     "texld r0, t0, s0\ntexldp r1, t1, s1\ntexldb r2, t1, s2\ntexld_pp r7, t0, s3\ntexkill t1\n"
     "cmp r3, -t1.x, r0, c0\ndp2add r4.x, t0, c1, c2.x\nsincos r5.xy, r0.x, c8, c9\n"
     "mov_pp r6, v0\nadd_sat r6, r6, r5\nmul_sat_pp r6, r6, r7\nmov oC0, r6\nmov oC1, r4\n"
     "mov oDepth, r3.x\n"},
    {"pixel_3_0",
     "ps_3_0\n"
     "; ctab World c4 4 matrix_columns float 4 4 1\n; ctab image s0 1 object sampler2d 1 1 1\n"
     "dcl_texcoord2 v1\ndcl_color v0.xyz\ndcl_texcoord v2.xy\ndcl vPos.xy\ndcl vFace\ndcl_2d s0\n"
     "texldl r0, v1, s0\ntexldd r1, v1, s0, v1, v1\ntexld r2, v2.yxzw, s0\ntexldb r2, v1, s0\n"
     "texldp r2, v1, s0\n"
     "dsx r3, v1\ndsy r4, v1\ncmp r5, vFace, r3, r4\nadd r5.xy, r5, vPos\nadd r5, r5, v0.xyzz\n"
     "dp4 r6.x, r5, c4\nmov_sat oC0, r6.x\n"},
    {"no_constant_table", "ps_2_0\ndcl t0\nmov oC0, t0\n"},
    {"many_uniforms", "ps_3_0\n" + ManyUniforms() + "dcl_texcoord v0\nmov oC0, v0\n"},
};

class WriterListing : public testing::TestWithParam<ListingCase> {};

TEST_P(WriterListing, MakesTheAssemblersBytesAndATableMojoShaderReads) {
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  ASSERT_TRUE(shadekit::WriteShaderBytecode(GetParam().listing, &bytes, &errors))
      << "line " << errors[0].line << ": " << errors[0].message;
  mojoshader_reference::ExpectTheAssemblersBytes(GetParam().listing, bytes);
  mojoshader_reference::ExpectTheTableMojoShaderReads(bytes);
}

INSTANTIATE_TEST_SUITE_P(Listings, WriterListing, testing::ValuesIn(kListings),
                         [](const auto& listing) { return std::string(listing.param.name); });

TEST(BytecodeWriter, AWrongListingFailsOnItsLineWithTheCause) {
  const struct {
    const char* listing;
    int line;
    const char* cause;
  } cases[] = {
      {"vs_2_0\ndcl_position v0\nfoo r0, v0\nmov oPos, v0\n", 3, "unknown instruction 'foo'"},
      {"ps_2_0\ndcl t0\nadd r0, t0\nmov oC0, r0\n", 3, "add takes 3 operands, not 2"},
      {"ps_2_0\nmov oC0, q0\n", 2, "unknown register 'q0'"},
      {"vs_2_0\ndcl_position v0\nmov r0.yx, v0\nmov oPos, r0\n", 3, "write mask out of order"},
      {"vs_2_0\ndcl_position v0\nmov oPos, v0.xq\n", 3, "wrong swizzle"},
      {"vs_2_0\nmova a0.x, c0.x\nmov oPos, c[a0.x + 3\n", 3, "relative address"},
      {"ps_2_0\ndef c0, inf, 0, 0, 0\nmov oC0, c0\n", 2, "cannot read the number 'inf'"},
      {"vs_3_0\ndefi i0, 1.5, 0, 0, 0\ndcl_position o0\nmov o0, c0\n", 2,
       "cannot read the number '1.5'"},
      {"vs_3_0\ndefb b0, yes\ndcl_position o0\nmov o0, c0\n", 2, "true or false"},
      {"ps_2_0\ndcl_2d t0\nmov oC0, t0\n", 2, "a sampler type declares a sampler"},
      {"ps_2_0\ndcl_texture t0\nmov oC0, t0\n", 2, "unknown declaration 'dcl_texture'"},
      {"ps_2_0\nmov_x2 oC0, c0\n", 2, "unknown modifier '_x2'"},
      {"ps_2_0\n; ctab tint c0 one vector float 1 4 1\nmov oC0, c0\n", 2,
       "a constant table line that does not read"},
      {"; nothing yet\nps_1_4\nmov r0, c0\n", 2, "expected the version"},
      {"", 1, "expected the version"},
      // The bytecode checks: on the instruction at fault.
      {"ps_2_0\ndcl t0\nmov oC0, t1\n", 3, "mov: "},
      {"vs_2_0\ndcl_position v0\nmov oPos, c300\n", 3, "mov: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::vector<AssemblyError> errors;
    EXPECT_FALSE(shadekit::WriteShaderBytecode(c.listing, &bytes, &errors));
    EXPECT_TRUE(bytes.empty()) << "nothing is half written";
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].line, c.line) << errors[0].message;
    EXPECT_NE(errors[0].message.find(c.cause), std::string::npos) << errors[0].message;
  }
}

// Direct3D 9 declares no 1D samplers: tex1D reads a sampler declared 2D,
// its table entry still sampler1D.
TEST(BytecodeWriter, ASampler1DIsDeclaredTwoDimensional) {
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    SCOPED_TRACE(profile);
    shadekit::hlsl::Options options;
    options.profile = profile;
    const auto result =
        shadekit::hlsl::CompileSource("line.hlsl",
                                      "sampler1D line;\nsamplerCUBE sky;\n"
                                      "float4 main(float4 a : TEXCOORD0) : COLOR { return "
                                      "tex1D(line, a.x) + texCUBE(sky, a.xyz); }\n",
                                      options);
    ASSERT_TRUE(result.ok) << shadekit::hlsl::FormatDiagnostic(result.diagnostics[0]);
    EXPECT_NE(result.listing.find("dcl_2d s0\n"), std::string::npos) << result.listing;
    EXPECT_NE(result.listing.find("; ctab line s0 1 object sampler1d"), std::string::npos);
    mojoshader_reference::ExpectTheAssemblersBytes(result.listing, result.bytecode);
    mojoshader_reference::ExpectTheTableMojoShaderReads(result.bytecode);
  }
}

// A shader with a table, taken apart to corrupt it.
class ConstantTableReader : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<AssemblyError> errors;
    ASSERT_TRUE(shadekit::WriteShaderBytecode(
        "ps_2_0\n; ctab tint c0 1 vector float 1 4 1\n; ctab image s0 1 object sampler2d 1 1 1\n"
        "dcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
        &bytes_, &errors));
  }
  // 32-bit fields by byte offset: the table's entries need not be aligned.
  std::uint32_t At(std::size_t byte) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + byte, 4);
    return value;
  }
  void SetAt(std::size_t byte, std::uint32_t value) {
    std::memcpy(bytes_.data() + byte, &value, 4);
  }
  // Where the table starts: after the version, the comment token and "CTAB".
  static constexpr std::size_t kTable = 12;
  std::string Refusal() {
    std::vector<shadekit::ShaderConstantSymbol> symbols;
    std::string error;
    EXPECT_FALSE(shadekit::ReadConstantTable(bytes_, &symbols, &error));
    EXPECT_TRUE(symbols.empty());
    return error;
  }
  std::vector<std::uint8_t> bytes_;
};

TEST_F(ConstantTableReader, ReadsEveryUniformInOrder) {
  std::vector<shadekit::ShaderConstantSymbol> symbols;
  std::string error;
  ASSERT_TRUE(shadekit::ReadConstantTable(bytes_, &symbols, &error)) << error;
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].name, "tint");
  EXPECT_EQ(symbols[0].registerSet, 'c');
  EXPECT_EQ(symbols[1].name, "image");
  EXPECT_EQ(symbols[1].registerSet, 's');
  EXPECT_EQ(symbols[1].registerIndex, 0);
}

TEST_F(ConstantTableReader, RefusesACorruptTableWithTheCause) {
  const std::vector<std::uint8_t> good = bytes_;
  const std::size_t entries = kTable + At(kTable + 16);
  const struct {
    std::size_t at;  // a 32-bit field, by byte
    std::uint32_t value;
    const char* cause;
  } cases[] = {
      {kTable, 12, "its header is not 28 bytes"},
      {kTable + 8, 0xFFFF0300, "another shader version"},
      {kTable + 12, 100000, "its entries run past its end"},
      {entries, 0x10000, "entry 0 has no name"},
      {entries + 4, 7, "tint is in no register set"},
      {entries + 12, 0x10000, "tint has no type"},
  };
  for (const auto& c : cases) {
    bytes_ = good;
    SetAt(c.at, c.value);
    EXPECT_NE(Refusal().find(c.cause), std::string::npos) << c.cause;
  }
  // The table twice.
  bytes_ = good;
  const std::size_t length = (At(4) >> 16) + 1;
  bytes_.insert(bytes_.begin() + 4, good.begin() + 4,
                good.begin() + 4 + static_cast<std::ptrdiff_t>(length * 4));
  EXPECT_NE(Refusal().find("two constant tables"), std::string::npos);
}

TEST(ConstantTableReaderWithoutTable, GivesNoUniforms) {
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  ASSERT_TRUE(shadekit::WriteShaderBytecode("ps_2_0\ndcl t0\nmov oC0, t0\n", &bytes, &errors));
  std::vector<shadekit::ShaderConstantSymbol> symbols{{"stale", 'c', 0, 1}};
  std::string error;
  EXPECT_TRUE(shadekit::ReadConstantTable(bytes, &symbols, &error)) << error;
  EXPECT_TRUE(symbols.empty());
}

}  // namespace
