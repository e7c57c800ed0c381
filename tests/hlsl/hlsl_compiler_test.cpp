// The HLSL compiler: small shaders per feature compiled for every profile
// that has the feature, run on the CPU from their listings against values
// worked out by hand; wrong sources with their line, column and message;
// the register layout and constant table; the demo's light model against
// the hand-written assembly's slots; the command-line tool.
#include <gtest/gtest.h>
#include <mojoshader.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hlsl_compiler.h"
#include "listing_interpreter.h"
#include "mojoshader_reference.h"
#include "shader/shader_assembly.h"
#include "shader/shader_bytecode.h"

namespace {

namespace fs = std::filesystem;
using listing::Vec;
using shadekit::hlsl::Options;
using shadekit::hlsl::Result;

// Binary mode keeps every byte as it is on disk. A file that can't be opened reads as an empty
// string instead of failing, so callers that compare contents first assert that they got
// something.
std::string ReadAll(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Puts each diagnostic on a line of its own, for the message of a failed assertion.
std::string Errors(const Result& r) {
  std::string text;
  for (const auto& d : r.diagnostics) text += shadekit::hlsl::FormatDiagnostic(d) + "\n";
  return text;
}

// Compiles text from memory under the fixed name test.hlsl, which is therefore the file name that
// diagnostics carry. Without a reader argument an empty function is handed on.
Result Compile(const std::string& source, const std::string& profile,
               const shadekit::hlsl::FileReader& reader = nullptr) {
  Options options;
  options.profile = profile;
  return shadekit::hlsl::CompileSource("test.hlsl", source, options, reader);
}

// What every compiled shader must be: bytecode the library loads, a listing
// that the core's assembler (MojoShader's) turns into the same bytes as the
// compiler's own writer, and a constant table read as MojoShader reads it.
void ExpectLoadable(const Result& r, const std::string& profile) {
  // A failed ASSERT leaves this helper but not the test that called it. Callers that go on to use
  // the result have to look at r.ok themselves or accept running on an empty one.
  ASSERT_TRUE(r.ok) << Errors(r);
  // The first letter of the profile decides the kind: ps_2_0 is a pixel shader, and whatever
  // doesn't start with p is taken as a vertex shader.
  const shadekit::ShaderKind kind =
      profile[0] == 'p' ? shadekit::ShaderKind::Pixel : shadekit::ShaderKind::Vertex;
  std::string cause;
  EXPECT_TRUE(shadekit::CheckShaderBytecode(r.bytecode, kind, 300, nullptr, &cause)) << cause;
  mojoshader_reference::ExpectTheAssemblersBytes(r.listing, r.bytecode);
  mojoshader_reference::ExpectTheTableMojoShaderReads(r.bytecode);
}

// Runs a compiled shader with inputs a (TEXCOORD0) and b (TEXCOORD1), or a
// vertex shader with a as POSITION and b as TEXCOORD0; uniforms by name.
listing::Machine Execute(const Result& r, const std::string& profile, const Vec& a, const Vec& b,
                     const std::map<std::string, std::vector<Vec>>& uniforms) {
  // A fresh machine for each run, so no register value carries over from an earlier shader.
  listing::Machine m;
  // The listings of the 2.x pixel profiles name texture coordinates t0 and t1, while ps_3_0 and
  // the vertex profiles read their inputs from v registers. Inputs are placed by position, so this
  // relies on a shader declaring a before b.
  if (profile == "ps_2_0" || profile == "ps_2_a" || profile == "ps_2_b") {
    m.registers["t0"] = a;
    m.registers["t1"] = b;
  } else {
    m.registers["v0"] = a;
    m.registers["v1"] = b;
  }
  // Looks up where the compiler put each uniform instead of assuming a register. A name absent
  // from the constant table, such as a uniform the shader doesn't use, is passed over silently.
  for (const auto& [name, values] : uniforms) {
    for (const shadekit::hlsl::Constant& c : r.constants) {
      if (c.name != name) continue;
      // An array or matrix fills consecutive registers from its first one: two values for a
      // uniform at c13 go to c13 and c14.
      for (std::size_t k = 0; k < values.size(); ++k)
        m.registers["c" + std::to_string(c.registerIndex + static_cast<int>(k))] = values[k];
    }
  }
  // EXPECT, not ASSERT, because the function returns a value. After a failed run the machine is
  // still returned, with the registers as far as it got.
  EXPECT_TRUE(m.Run(r.listing)) << m.error;
  return m;
}

using feature_cases::kA;
using feature_cases::kB;

// The parameter is one row of the shared case table, which names the profiles the row applies to.
class RunTest : public testing::TestWithParam<feature_cases::Case> {};

// Wraps the body of the case in a main whose parameters are called a and b for either kind of
// shader, compiles it for each of its profiles, runs the listing and compares all four components
// of the output.
TEST_P(RunTest, ComputesTheWorkedOutValue) {
  const feature_cases::Case& c = GetParam();
  for (const std::string& profile : feature_cases::Profiles(c)) {
    SCOPED_TRACE(profile);
    // The same body serves both kinds; what differs is the semantics around it. A vertex case
    // returns its value as POSITION, a pixel case as COLOR.
    const bool vertex = profile[0] == 'v';
    const std::string source =
        std::string(c.globals) +
        (vertex ? "float4 main(float4 a : POSITION, float4 b : TEXCOORD0) : POSITION {\n"
                : "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n") +
        c.body + "\n}\n";
    const Result r = Compile(source, profile);
    ExpectLoadable(r, profile);
    // The checks above report a failed compile but return here all the same; without this the
    // empty listing would be run and add misleading failures. The next profile still gets its
    // turn.
    if (!r.ok) continue;
    listing::Machine m = Execute(r, profile, kA, kB, c.uniforms);
    // The result register depends on the profile: vs_3_0 has numbered outputs, so the position is
    // looked for in o0; the 2.x vertex profiles write oPos and pixel shaders oC0.
    const std::string out = vertex ? (profile == "vs_3_0" ? "o0" : "oPos") : "oC0";
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(m.registers[out][k], c.expected[k], c.tolerance) << "component " << k << "\n" << r.listing;
  }
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Features, RunTest,
                         testing::ValuesIn(feature_cases::Cases().begin(), feature_cases::Cases().end()),
                         [](const testing::TestParamInfo<feature_cases::Case>& param) { return std::string(param.param.name); });

// Both shaders run on the same input, which needs a negative y and an x that isn't negative. With
// x = 0.5 and y = -0.25 the first one discards, while in the second clip(0.5) keeps the pixel and
// the condition y > 0 is false.
TEST(HlslCompilerTest, DiscardAndClipKillOnlyWhereTheyShould) {
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    const Result kills = Compile(
        "float4 main(float4 a : TEXCOORD0) : COLOR { if (a.y < 0) discard; return 1; }", profile);
    ExpectLoadable(kills, profile);
    EXPECT_TRUE(Execute(kills, profile, kA, kB, {}).killed);
    const Result keeps = Compile(
        "float4 main(float4 a : TEXCOORD0) : COLOR { clip(a.x); if (a.y > 0) discard; return 1; }", profile);
    ExpectLoadable(keeps, profile);
    EXPECT_FALSE(Execute(keeps, profile, kA, kB, {}).killed);
  }
}

// ---- Errors ------------------------------------------------------------------

struct ErrorCase {
  // Used as the test's name as well, with the limits GoogleTest puts on names.
  const char* name;
  const char* profile;
  std::string source;
  // Where the first diagnostic must point, both counted from 1. A column of 0 means that the
  // column isn't checked.
  int line, column;
  const char* message;  // a part of it
};

// A literal 1 inside depth pairs of parentheses; Nested(3) returns (((1))). A great depth has to
// end in a diagnostic, not in an exhausted stack.
std::string Nested(int depth) {
  return "float4 main() : COLOR { return " + std::string(static_cast<std::size_t>(depth), '(') + "1" +
         std::string(static_cast<std::size_t>(depth), ')') + "; }";
}

std::string Exponential() {
  std::string s = "#define X0 1\n";
  for (int i = 1; i <= 40; ++i)
    s += "#define X" + std::to_string(i) + " X" + std::to_string(i - 1) + " X" + std::to_string(i - 1) + "\n";
  return s + "float4 main() : COLOR { return X40; }\n";
}

const ErrorCase kErrorCases[] = {
    {"undeclared", "ps_2_0", "float4 main() : COLOR {\n  return x;\n}", 2, 10, "undeclared identifier 'x'"},
    {"missing_semicolon", "ps_2_0", "float4 main() : COLOR {\n  float a = 1\n  return a;\n}", 3, 3, "expected ';'"},
    {"unknown_type", "ps_2_0", "floot4 main() : COLOR { return 0; }", 1, 1, "unknown type 'floot4'"},
    {"recursion", "ps_2_0", "float f(float x) { return f(x); }\nfloat4 main() : COLOR { return f(1); }", 1, 27,
     "recursion is not allowed"},
    {"intrinsic_arguments", "ps_2_0", "float4 main() : COLOR { return dot(1); }", 1, 32, "'dot' takes 2 arguments"},
    {"bad_swizzle", "ps_2_0", "float4 main(float4 a : TEXCOORD0) : COLOR { return a.xq; }", 1, 53, "invalid swizzle 'xq'"},
    {"repeated_write_mask", "ps_2_0", "float4 main(float4 a : TEXCOORD0) : COLOR { a.xx = 1; return a; }", 1, 50,
     "repeats a component"},
    {"loop_bound_unknown", "ps_3_0", "float n;\nfloat4 main() : COLOR { float s = 0; for (int i = 0; i < n; i++) s += 1; return s; }",
     2, 56, "not known at compile time"},
    {"slot_limit", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR { float4 s = a; for (int i = 0; i < 30; i++) s = pow(s, s.yzwx); return s; }",
     1, 8, "arithmetic instruction slots; ps_2_0 allows 64"},
    {"temporaries", "ps_2_0",
     "float4 main(float4 a : TEXCOORD0) : COLOR {\n  float4 v[13];\n"
     "  for (int i = 0; i < 13; i++) v[i] = a * (i + 2);\n  float4 s = 0;\n"
     "  for (int j = 0; j < 13; j++) s += v[j] * v[12 - j].yzwx;\n  return s;\n}",
     3, 41, "more than the 12 temporary registers ps_2_0 has"},
    {"dependent_reads", "ps_2_0",
     "sampler2D s;\nfloat4 main(float4 a : TEXCOORD0) : COLOR {\n  float4 c = a;\n"
     "  for (int i = 0; i < 6; i++) c = tex2D(s, c.xy);\n  return c;\n}",
     2, 8, "5 levels of dependent texture reads; ps_2_0 allows 4"},
    {"nesting", "ps_2_0", Nested(5000), 1, 0, "nesting deeper than"},
    {"endless_macro", "ps_2_0", Exponential(), 42, 32, "expands without end"},
    {"huge_array", "ps_2_0", "float4 big[100000000];\nfloat4 main() : COLOR { return big[0]; }", 1, 12, "outside 1 to 4096"},
    {"missing_include", "ps_2_0", "#include \"nowhere.hlsli\"\n", 1, 1, "cannot include 'nowhere.hlsli'"},
    {"error_directive", "ps_2_0", "#if 1\n#error stop here\n#endif\n", 2, 1, "#error stop here"},
    {"ddx_in_ps_2_0", "ps_2_0", "float4 main(float4 a : TEXCOORD0) : COLOR { return ddx(a); }", 1, 52, "needs ps_3_0"},
    {"texture_in_vs_2_0", "vs_2_0", "sampler2D s;\nfloat4 main(float4 p : POSITION) : POSITION { return tex2D(s, p.xy); }",
     2, 54, "vertex shaders sample textures"},
    {"pixel_without_color", "ps_2_0", "void main() { }", 1, 6, "must write COLOR0"},
    {"unterminated_comment", "ps_2_0", "/* open\nfloat4 main() : COLOR { return 0; }", 1, 1, "unterminated comment"},
    {"missing_entry", "ps_2_0", "float4 other() : COLOR { return 0; }", 1, 1, "entry point 'main' not found"},
    {"unknown_semantic", "ps_2_0", "float4 main(float4 a : BOGUS) : COLOR { return a; }", 1, 20, "'BOGUS'"},
    {"bitwise", "ps_3_0", "float4 main(float4 a : TEXCOORD0) : COLOR { int i = 3; return i & 1; }", 1, 65, "shader model 4"},
};

class ErrorTest : public testing::TestWithParam<ErrorCase> {};

// Looks at the first diagnostic alone, so later errors that follow from it don't matter, but a
// warning must not come ahead of it.
TEST_P(ErrorTest, NamesLineColumnAndCause) {
  const ErrorCase& c = GetParam();
  const Result r = Compile(c.source, c.profile);
  // These are ASSERTs because the code below reads the first diagnostic, which has to exist.
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.bytecode.empty());
  ASSERT_FALSE(r.diagnostics.empty());
  const auto& d = r.diagnostics[0];
  EXPECT_FALSE(d.warning);
  EXPECT_EQ(d.line, c.line) << d.message;
  // The nesting row gives 0 here: its source is one line of thousands of parentheses and the exact
  // place where the limit strikes isn't fixed.
  if (c.column) {
    EXPECT_EQ(d.column, c.column) << d.message;
  }
  // The table holds a part of the message, so the rest of the wording may change without touching
  // the row.
  EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
}

INSTANTIATE_TEST_SUITE_P(WrongSources, ErrorTest, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// A warning leaves the compile successful and is still listed in the diagnostics. The formatted
// text is compared in full, which fixes the order of file, line, column and severity; column 14 is
// the a that gets cut to two components.
TEST(HlslCompilerTest, WarnsOfImplicitTruncation) {
  const Result r = Compile("float4 main(float4 a : TEXCOORD0) : COLOR {\n  float2 v = a;\n  return v.xyxy;\n}", "ps_2_0");
  ASSERT_TRUE(r.ok) << Errors(r);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_TRUE(r.diagnostics[0].warning);
  EXPECT_EQ(r.diagnostics[0].line, 2);
  EXPECT_EQ(shadekit::hlsl::FormatDiagnostic(r.diagnostics[0]),
            "test.hlsl:2:14: warning: implicit truncation of vector type");
}

// ---- Preprocessor files ---------------------------------------------------------

TEST(HlslCompilerTest, IncludesRelativeToTheIncludingFileThenTheFolders) {
  // The keys are the paths the compiler is expected to ask for. c.hlsli exists under shaders/lib
  // alone, so its include resolves only when the search starts from the folder of a.hlsli, not
  // from that of main.hlsl. b.hlsli is found through the include folder.
  const std::map<std::string, std::string> files = {
      {"shaders/main.hlsl", "#include \"lib/a.hlsli\"\n#include <b.hlsli>\nfloat4 main() : COLOR { return A + B; }\n"},
      {"shaders/lib/a.hlsli", "#include \"c.hlsli\"\n#define A C\n"},
      {"shaders/lib/c.hlsli", "#define C 1\n"},
      {"include/b.hlsli", "#line 40 \"renamed.hlsli\"\n#define B 2\n"},
  };
  // Serves files from the map by exact path, so folder and name must be joined the way the keys
  // are written. It holds the map by reference and must not outlive it.
  const shadekit::hlsl::FileReader reader = [&](const std::string& path, std::string* text, std::string* cause) {
    auto f = files.find(path);
    if (f == files.end()) {
      *cause = "no such file";
      return false;
    }
    *text = f->second;
    return true;
  };
  Options options;
  options.profile = "ps_2_0";
  options.includeDirs = {"include"};
  const Result r = shadekit::hlsl::CompileFile("shaders/main.hlsl", options, reader);
  ExpectLoadable(r, "ps_2_0");
  listing::Machine m;
  ASSERT_TRUE(m.Run(r.listing));
  // A expands through C to 1 and B is 2. The sum can be 3 only if all three includes were read.
  EXPECT_EQ(m.registers["oC0"][0], 3);

  // #line renames and renumbers what follows it.
  const Result wrong = shadekit::hlsl::CompileSource(
      "x.hlsl", "#line 40 \"renamed.hlsli\"\nfloat4 main() : COLOR { return y; }\n", options, reader);
  // The diagnostics are indexed below, so an unexpected success has to stop the test here.
  ASSERT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.diagnostics[0].file, "renamed.hlsli");
  // The line after the directive counts as 40, although it is the second line of the text.
  EXPECT_EQ(wrong.diagnostics[0].line, 40);
}

// ---- Registers and the constant table -----------------------------------------------

TEST(HlslCompilerTest, LaysOutRegistersAsTheWindowsCompiler) {
  const std::string source =
      "float4 first;\n"
      "float4x4 bound : register(c2);\n"
      "float4 unused;\n"
      "float3x4 columns;\n"
      "#pragma pack_matrix(row_major)\n"
      "float3x4 rows;\n"
      "float4 tail[2];\n"
      "sampler2D late;\n"
      "sampler2D pinned : register(s3);\n"
      "float4 main(float4 a : TEXCOORD0) : COLOR {\n"
      "  return first + mul(a, bound) + mul(a.xyz, columns) + mul(a.xyz, rows) + tail[1]\n"
      "         + tex2D(late, a.xy) + tex2D(pinned, a.xy);\n"
      "}\n";
  const Result r = Compile(source, "ps_3_0");
  ExpectLoadable(r, "ps_3_0");
  std::map<std::string, std::pair<int, int>> layout;
  // The register set goes into the key, so a constant and a sampler with the same index are still
  // told apart by more than their name.
  for (const auto& c : r.constants) layout[std::string(1, c.registerSet) + ":" + c.name] = {c.registerIndex, c.registerCount};
  const std::map<std::string, std::pair<int, int>> expected = {
      {"c:first", {0, 1}},  {"c:bound", {2, 4}},   {"c:columns", {6, 4}}, {"c:rows", {10, 3}},
      {"c:tail", {13, 2}},  {"s:late", {0, 1}},    {"s:pinned", {3, 1}}};
  // Comparing whole maps also catches an entry too many, such as one for the unused uniform.
  EXPECT_EQ(layout, expected);

  // MojoShader finds the same table in the bytecode.
  const MOJOSHADER_parseData* parsed = MOJOSHADER_parse("glsl120", nullptr, r.bytecode.data(),
                                                        static_cast<unsigned>(r.bytecode.size()),
                                                        nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(parsed->error_count, 0) << parsed->errors[0].error;
  std::map<std::string, std::pair<int, int>> found;
  for (int i = 0; i < parsed->symbol_count; ++i) {
    const MOJOSHADER_symbol& s = parsed->symbols[i];
    // Everything that isn't a sampler is labelled c. An integer or boolean register would
    // therefore be reported as a float one, but this source declares neither.
    const char set = s.register_set == MOJOSHADER_SYMREGSET_SAMPLER ? 's' : 'c';
    found[std::string(1, set) + ":" + s.name] = {static_cast<int>(s.register_index), static_cast<int>(s.register_count)};
  }
  // The names were copied into the keys of found, so the parse data can go before the comparison.
  MOJOSHADER_freeParseData(parsed);
  EXPECT_EQ(found, expected);
}

// Values put together from parts take the instructions a hand-written
// shader takes: a masked result written over the dead part of the value it
// completes, a product fused into each sum that reads it, texture
// coordinates read where they were computed, a colour written where the
// profile allows by the instruction that makes it.
TEST(HlslCompilerTest, PartialWritesTakeNoMoves) {
  // The counts leave no room for a spare move. For one_product_in_two_sums, six slots are two
  // multiply-adds for the coordinates, two texture reads, the addition and the final move to the
  // colour. For coordinates_at_a_sum, three are the addition, the read and that move.
  const struct {
    const char* name;
    const char* profile;
    const char* body;
    int slots;
  } cases[] = {
      {"masked_sum_into_the_texel_it_completes", "ps_2_0",
       "float4 c = tex2D(s, a.xy); c.rgb += tex2D(s, b.xy).rgb * u.x; return c;", 4},
      {"masked_sum_into_the_texel_it_completes", "ps_3_0",
       "float4 c = tex2D(s, a.xy); c.rgb += tex2D(s, b.xy).rgb * u.x; return c;", 4},
      {"one_product_in_two_sums", "ps_2_0",
       "float2 d = 2 * u.xy; return tex2D(s, a.xy + d) + tex2D(s, a.xy - d);", 6},
      {"coordinates_at_a_sum", "ps_2_0", "return tex2D(s, a.xy + u.xy);", 3},
      // ps_3_0 writes the colour with the instruction that makes it; ps_2_0
      // moves it from a temporary.
      {"colour_made_by_one_instruction", "ps_3_0", "return tex2D(s, a.xy) * u + b;", 2},
      {"colour_made_by_one_instruction", "ps_2_0", "return tex2D(s, a.xy) * u + b;", 3},
  };
  for (const auto& c : cases) {
    // Some names occur twice with different profiles, so the trace needs both to identify a row.
    SCOPED_TRACE(std::string(c.name) + " " + c.profile);
    const Result r = Compile(std::string("sampler2D s; float4 u;\n") +
                                 "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n" +
                                 c.body + "\n}\n",
                             c.profile);
    ExpectLoadable(r, c.profile);
    // An exact count, so a compiler that saves another slot fails here too until the row is
    // lowered.
    EXPECT_EQ(r.instructionSlots, c.slots) << r.listing;
  }
}

// ---- The demo's light model ----------------------------------------------------------

// The project's own sources (on the register header) and the pixel shader
// written with a struct array of lights.
TEST(HlslCompilerTest, TheDemosLightModelTakesNoMoreSlotsThanTheHandWrittenAssembly) {
  // FIXTURES_DIR is two levels below the project's root, from which the shader sources and the
  // include folder are reached.
  const fs::path assets = fs::path(FIXTURES_DIR) / "hand_written";
  const fs::path project = fs::path(FIXTURES_DIR) / ".." / "..";
  const struct {
    fs::path source;
    const char* profile;
    const char* assembly;
  } pairs[] = {
      {project / "assets" / "NormalMesh_DirPointLightVS.hlsl", "vs_2_0", "NormalMesh_DirPointLightVS.vsa"},
      {project / "assets" / "NormalMesh_DirPointLightPS.hlsl", "ps_2_0", "NormalMesh_DirPointLightPS.psa"},
      {fs::path(FIXTURES_DIR) / "hlsl" / "demo_light_ps.hlsl", "ps_2_0", "NormalMesh_DirPointLightPS.psa"}};
  // The last two rows are measured against the same assembly: two ways of writing the pixel shader
  // share one limit.
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.source.string());
    Options options;
    options.profile = p.profile;
    options.includeDirs = {(project / "platform" / "include").string()};
    const Result r = shadekit::hlsl::CompileFile(p.source.string(), options);
    ExpectLoadable(r, p.profile);
    const int handWritten = shadekit::hlsl::CountInstructionSlots(ReadAll(assets / p.assembly));
    // The figure the compiler reports must agree with a count over its own listing, since the next
    // comparison trusts that both sides are counted alike.
    EXPECT_EQ(r.instructionSlots, shadekit::hlsl::CountInstructionSlots(r.listing));
    EXPECT_LE(r.instructionSlots, handWritten);
    // Pins the yardstick itself: 11 slots for the vertex shader and 53 for the pixel shader. A
    // missing or edited assembly file shows up here instead of quietly moving the limit.
    EXPECT_EQ(handWritten, std::string(p.profile) == "vs_2_0" ? 11 : 53);
  }
}

// The post effect's pixel shaders, compiled as the build compiles them, take
// no more slots than the assembly they replace.
TEST(HlslCompilerTest, ThePostEffectsShadersTakeNoMoreSlotsThanTheHandWrittenAssembly) {
  const fs::path project = fs::path(FIXTURES_DIR) / ".." / "..";
  // The name selects both files, the .hlsl source in the examples and the .psa assembly among the
  // fixtures, so they have to be called alike.
  for (const char* name : {"bright_pass", "blur", "composite"}) {
    SCOPED_TRACE(name);
    Options options;
    options.profile = "ps_2_0";
    const fs::path source = project / "examples" / "shaders" / (std::string(name) + ".hlsl");
    const Result r = shadekit::hlsl::CompileFile(source.string(), options);
    ExpectLoadable(r, "ps_2_0");
    const std::string assembly =
        ReadAll(fs::path(FIXTURES_DIR) / "hand_written" / (std::string(name) + ".psa"));
    // An unreadable file would come back empty, and a slot count taken from it would mean nothing.
    ASSERT_FALSE(assembly.empty());
    EXPECT_LE(r.instructionSlots, shadekit::hlsl::CountInstructionSlots(assembly)) << r.listing;
  }
}

// The pixel shader lights as the hand-written one does: both run on the
// same inputs and constants.
TEST(HlslCompilerTest, TheDemosPixelShaderMatchesTheHandWrittenOne) {
  // Both listings go through the same interpreter with equal registers, so a difference in the
  // colour comes from the shaders and not from how they are run.
  const fs::path assets = fs::path(FIXTURES_DIR) / "hand_written";
  Options options;
  options.profile = "ps_2_0";
  const Result r = shadekit::hlsl::CompileFile((fs::path(FIXTURES_DIR) / "hlsl" / "demo_light_ps.hlsl").string(), options);
  ASSERT_TRUE(r.ok) << Errors(r);
  std::string hand = ReadAll(assets / "NormalMesh_DirPointLightPS.psa");
  // The interpreter reads the compiler's spelling: one instruction a line,
  // comments gone.
  std::string cleaned;
  std::istringstream lines(hand);
  std::string line;
  while (std::getline(lines, line)) {
    // Cuts the line at the first semicolon. Where there is none, find returns npos and substr
    // keeps the whole line.
    line = line.substr(0, line.find(';'));
    // Drops lines with nothing but blanks left. It also guards the next statement, where substr
    // with npos as its start would throw.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    cleaned += line.substr(line.find_first_not_of(" \t")) + "\n";
  }
  for (int point = 0; point < 3; ++point) {
    std::map<std::string, Vec> constants;
    // Fills c0 to c23 with a repeatable spread of values that shifts with point. For c = 3 and
    // point = 1, x is 0.1 * (22 % 10) = 0.2 and y is 0.05 * 4 = 0.2.
    for (int c = 0; c < 24; ++c)
      constants["c" + std::to_string(c)] = {0.1f * static_cast<float>((c * 7 + point) % 10), 0.05f * static_cast<float>(c % 5 + 1), 0.3f, 0.9f};
    // These three replace values from the loop and so must come after it. c22.x falls from 30
    // through 18 to 6 over the three points.
    constants["c5"] = {8, 0, 0, 0};
    constants["c22"] = {30.0f - 12.0f * static_cast<float>(point), 0, 0, 0};
    constants["c23"] = {1, 0.05f, 0.01f, 0};
    listing::Machine compiled, written;
    compiled.registers = written.registers = constants;
    // One loop sets the inputs of both machines, so they can't drift apart when the values are
    // changed.
    for (listing::Machine* m : {&compiled, &written}) {
      m->registers["t0"] = {1.0f + static_cast<float>(point), -2, 3, 1};
      m->registers["t1"] = {0.2f, 0.9f, -0.3f * static_cast<float>(point), 0};
    }
    ASSERT_TRUE(compiled.Run(r.listing)) << compiled.error;
    ASSERT_TRUE(written.Run(cleaned)) << written.error;
    // The small tolerance leaves room for rounding where the two shaders do the same arithmetic in
    // a different order.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(compiled.registers["oC0"][k], written.registers["oC0"][k], 1e-5f);
  }
}

// ---- The tool ------------------------------------------------------------------

class ShaderCompilerToolTest : public testing::Test {
 protected:
  // Gives each test an empty folder of its own. The skip returns before dir_ is set; TearDown
  // still runs then, and removing an empty path does nothing.
  void SetUp() override {
    if (!fs::exists(fs::path(BIN_DIR) / "shader-compiler")) GTEST_SKIP() << "shader-compiler is not built";
    // The process id and the test name keep runs that go on at the same time out of each other's
    // folders.
    dir_ = fs::path(testing::TempDir()) / ("shader_compiler_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would otherwise let a check for an
    // output file pass on old files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs the tool through the shell from inside dir_, so tests can use bare file names, and
  // returns its exit code. The arguments go in unquoted so that the shell splits them; a caller
  // quotes a path itself. Each run overwrites stderr.txt, so err holds the messages of the latest
  // one.
  int Run(const std::string& arguments, std::string* err) {
    const fs::path errFile = dir_ / "stderr.txt";
    const std::string command = "cd '" + dir_.string() + "' && '" + (fs::path(BIN_DIR) / "shader-compiler").string() +
                                "' " + arguments + " 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    *err = ReadAll(errFile);
    // std::system returns a wait status, from which the exit code has to be extracted before it
    // can be compared with 0 or 1.
    return WEXITSTATUS(status);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the tool is started.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

TEST_F(ShaderCompilerToolTest, WindowsSpellingsWriteBytecodeAndAListingThatReassembles) {
  // SCALE is not defined in the source, so the shader compiles only if the definition from the
  // command line arrives.
  Write("s.hlsl", "float4 tint;\nfloat4 main(float4 a : TEXCOORD0) : COLOR { return a * tint * SCALE; }\n");
  std::string err;
  ASSERT_EQ(Run("/T ps_2_0 /E main /D SCALE=2 /Zpr /Fc s.asm /Fo s.pso s.hlsl", &err), 0) << err;
  EXPECT_EQ(err, "");
  const std::string bytes = ReadAll(dir_ / "s.pso");
  // Keeps the comparison below from passing on two files that are both missing or empty.
  ASSERT_FALSE(bytes.empty());
  // Full paths, because this command runs in the test's own working folder and not in dir_ as Run
  // does.
  ASSERT_EQ(std::system(("'" + (fs::path(BIN_DIR) / "shader-assembler").string() + "' '" + (dir_ / "s.asm").string() +
                         "' '" + (dir_ / "again.pso").string() + "'").c_str()), 0);
  EXPECT_EQ(ReadAll(dir_ / "again.pso"), bytes);
  // The dash spelling, with a macro that has no value. Success shows that it got one: were SCALE
  // replaced by nothing, the product would end in an operator and not parse.
  ASSERT_EQ(Run("-T ps_3_0 -DSCALE -o s3.pso s.hlsl", &err), 0) << err;
  EXPECT_TRUE(fs::exists(dir_ / "s3.pso"));
}

// A build passes absolute paths; one under /opt must not read as /o.
TEST_F(ShaderCompilerToolTest, AnAbsoluteInputIsNotReadAsAnOption) {
  // The path built below climbs out of /opt again, which the system can resolve only if that
  // folder exists.
  if (!fs::is_directory("/opt")) GTEST_SKIP() << "no /opt";
  Write("s.hlsl", "float4 main(float4 a : TEXCOORD0) : COLOR { return a; }\n");
  // Starts with /o yet leads to the file in dir_: for /tmp/x/s.hlsl it gives /opt/../tmp/x/s.hlsl.
  const std::string input = "/opt/.." + fs::absolute(dir_ / "s.hlsl").string();
  std::string err;
  ASSERT_EQ(Run("-T ps_2_0 -o s.pso '" + input + "'", &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_FALSE(ReadAll(dir_ / "s.pso").empty());
}

// Covers three ways to fail, each with exit code 1: an error in the source, a profile that doesn't
// exist and no profile at all. In the first both outputs are asked for, so neither may be left
// behind.
TEST_F(ShaderCompilerToolTest, AFailureWritesNothingAndNamesTheLine) {
  Write("bad.hlsl", "float4 main() : COLOR {\n  return missing;\n}\n");
  std::string err;
  EXPECT_EQ(Run("-T ps_2_0 -Fc bad.asm -o bad.pso bad.hlsl", &err), 1);
  // The complete text of stderr, so nothing may be printed besides the diagnostic, and the file is
  // named as it was on the command line.
  EXPECT_EQ(err, "bad.hlsl:2:10: error: undeclared identifier 'missing'\n");
  EXPECT_FALSE(fs::exists(dir_ / "bad.pso"));
  EXPECT_FALSE(fs::exists(dir_ / "bad.asm"));
  EXPECT_EQ(Run("-T ps_9_9 -o x.pso bad.hlsl", &err), 1);
  EXPECT_NE(err.find("unknown profile 'ps_9_9'"), std::string::npos) << err;
  EXPECT_EQ(Run("-o x.pso bad.hlsl", &err), 1);
  EXPECT_NE(err.find("usage:"), std::string::npos);
}

}  // namespace

namespace {

// The fuzzer's saved inputs: the first byte picks the profile, an #include
// reads the input again. Each ends in bytecode or in errors, never both.
TEST(HlslCompilerTest, SavedFuzzInputsEndInBytecodeOrErrors) {
  // The saved inputs refer to this table by position. Changing the order or the number of entries
  // makes them run under other profiles than the ones they were saved for.
  static const char* const profiles[] = {"vs_2_0", "vs_2_a", "vs_3_0", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"};
  const fs::path folder = fs::path(FIXTURES_DIR) / "hlsl" / "fuzz-regressions";
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = ReadAll(entry.path());
    // The first byte is read and cut off below, so there has to be one.
    ASSERT_FALSE(bytes.empty());
    const std::string source = bytes.substr(1);
    // Any path yields the same source, so an input with an #include includes itself until the
    // compiler stops it.
    const shadekit::hlsl::FileReader reader = [&](const std::string&, std::string* text, std::string*) {
      *text = source;
      return true;
    };
    // The cast matters where char is signed: a byte above 127 would give a negative remainder and
    // an index before the table. As an example, the letter p is 112, which divides by 7 without
    // remainder and picks vs_2_0.
    const char* profile = profiles[static_cast<unsigned char>(bytes[0]) % 7];
    const Result r = Compile(source, profile, reader);
    // The two flags must differ: success comes with bytecode, failure with none.
    EXPECT_NE(r.ok, r.bytecode.empty());
    if (r.ok) ExpectLoadable(r, profile);
    // On success the first diagnostic, if there is one, is a warning; on failure there is at least
    // one and the first is an error.
    EXPECT_EQ(r.ok, r.diagnostics.empty() || r.diagnostics[0].warning);
    ++count;
  }
  // An empty folder would pass without having tested anything.
  EXPECT_GT(count, 0);
}

}  // namespace

namespace {

// The same light model for shader model 3: the pair links as Direct3D 9
// links it (every pixel shader input written by the vertex shader).
TEST(HlslCompilerTest, TheDemosPairLinksInShaderModelThree) {
  const fs::path project = fs::path(FIXTURES_DIR) / ".." / "..";
  // Index 0 is the vertex shader and 1 the pixel shader, in step with the two arrays below. The
  // bytecode check fills these in for the link check.
  shadekit::ShaderInfo infos[2];
  const fs::path sources[] = {project / "assets" / "NormalMesh_DirPointLightVS.hlsl",
                              fs::path(FIXTURES_DIR) / "hlsl" / "demo_light_ps.hlsl"};
  const char* profiles[] = {"vs_3_0", "ps_3_0"};
  for (int i = 0; i < 2; ++i) {
    Options options;
    options.profile = profiles[i];
    options.includeDirs = {(project / "platform" / "include").string()};
    const Result r = shadekit::hlsl::CompileFile(sources[i].string(), options);
    ExpectLoadable(r, profiles[i]);
    std::string cause;
    // Stops the test on failure, since the link check has no use for an info that wasn't filled.
    ASSERT_TRUE(shadekit::CheckShaderBytecode(r.bytecode, i ? shadekit::ShaderKind::Pixel : shadekit::ShaderKind::Vertex,
                                              300, &infos[i], &cause)) << cause;
  }
  std::string cause;
  EXPECT_TRUE(shadekit::CheckShaderLink(infos[0], infos[1], &cause)) << cause;
}

}  // namespace

namespace {

// The guide's example shaders compile as their first line says.
TEST(HlslCompilerTest, TheGuidesExamplesCompile) {
  std::istringstream guide(ReadAll(fs::path(FIXTURES_DIR) / ".." / ".." / "docs" / "guide.md"));
  std::string line, block, profile;
  int examples = 0;
  // Compiles the example gathered so far and clears profile, which doubles as the sign that one is
  // being gathered. Calling it with nothing pending does nothing, so the loop can call it freely.
  auto finish = [&] {
    if (profile.empty()) return;
    SCOPED_TRACE(block);
    // The examples' -I folder is the installed header's, here the tree's.
    Options options;
    options.profile = profile;
    options.includeDirs = {(fs::path(FIXTURES_DIR) / ".." / ".." / "platform" / "include").string()};
    ExpectLoadable(shadekit::hlsl::CompileSource("test.hlsl", block, options), profile);
    ++examples;
    profile.clear();
  };
  // Walks the guide line by line. A header comment naming the tool opens an example, indented
  // lines add to it, and ordinary text or the next header closes it.
  while (std::getline(guide, line)) {
    const bool code = line.rfind("    ", 0) == 0;
    // The comment must begin right after the four spaces of indentation, so a command shown as a
    // plain code line doesn't open an example.
    if (code && line.find("shader-compiler -T ") != std::string::npos && line.find("//") == 4) {
      // Two examples may follow each other without text between them; the earlier one has to be
      // compiled before profile and block are reused.
      finish();
      // Points behind the option, whose text with its space is three characters long. From -T
      // ps_2_0 -o the next line then takes ps_2_0.
      const std::size_t t = line.find("-T ") + 3;
      profile = line.substr(t, line.find(' ', t) - t);
      block.clear();
    }
    // An empty line doesn't end an example, since shaders contain them. It isn't added either, so
    // line numbers in an error can be lower than in the guide.
    if (!code && !line.empty()) finish();
    if (code && !profile.empty()) block += line.substr(4) + "\n";
  }
  // An example at the very end of the guide has no text after it to close it.
  finish();
  // An exact number, so an example the loop no longer recognises is noticed. Adding one to the
  // guide means raising it.
  EXPECT_EQ(examples, 4);
}

}  // namespace

namespace {

// Random expressions, each compiled twice: once on inputs, run from the
// listing, and once on the same values as literals, which the compiler
// folds. Register allocation, swizzles, write masks, selects and fusing
// must give what folding gives, in every profile.
class ExpressionMaker {
 public:
  // The seed fixes the sequence of numbers that all choices are drawn from.
  explicit ExpressionMaker(unsigned seed) : state_(seed) {}
  // Returns the text of a float4 expression. depth grows with each level; past 3 only the first
  // three choices remain, and the scalars inside the third are then plain components, so the
  // recursion ends.
  std::string Vector(int depth) {
    const int pick = static_cast<int>(Next() % (depth > 3 ? 3 : 13));
    switch (pick) {
      case 0: return "a" + Swizzle();
      case 1: return "b" + Swizzle();
      case 2: return "float4(" + Scalar(depth + 1) + ", " + Scalar(depth + 1) + ", b.y, 0.5)";
      case 3: return "(" + Vector(depth + 1) + " + " + Vector(depth + 1) + ")";
      case 4: return "(" + Vector(depth + 1) + " * " + Vector(depth + 1) + ")";
      case 5: return "(" + Vector(depth + 1) + " - " + Vector(depth + 1) + ")";
      case 6: return "max(" + Vector(depth + 1) + ", " + Vector(depth + 1) + ")";
      case 7: return "saturate(" + Vector(depth + 1) + ")";
      case 8: return "(" + Scalar(depth + 1) + " > " + Scalar(depth + 1) + " ? " + Vector(depth + 1) + " : " + Vector(depth + 1) + ")";
      case 9: return "lerp(" + Vector(depth + 1) + ", " + Vector(depth + 1) + ", " + Scalar(depth + 1) + ")";
      case 10: return "abs(" + Vector(depth + 1) + ")";
      case 11: return "frac(" + Vector(depth + 1) + ")";
      // The divisor is at least 0.5, so the division can't hit zero.
      default: return "(" + Vector(depth + 1) + " / (abs(" + Vector(depth + 1) + ") + 0.5))";
    }
  }
  // Statements on a variable r: write masks, branches, a loop.
  std::string Body() {
    // Starts one level down, which keeps the first expression smaller than a lone Vector(0) and
    // leaves slots for the statements.
    std::string body = "float4 r = " + Vector(1) + ";\n";
    for (int k = 0; k < 3; ++k) {
      switch (Next() % 4) {
        // The swizzle is appended to whatever Vector returned, possibly a second one: a.yzxw.yw
        // reads a.zw. The mask leaves y and w of r alive, which the register allocator has to
        // respect.
        case 0: body += "r.xz = " + Vector(2) + ".yw;\n"; break;
        case 1: body += "if (" + Scalar(2) + " > " + Scalar(2) + ") r.y = " + Scalar(2) + "; else r.w += " + Scalar(2) + ";\n"; break;
        // r.zw = r.wz needs both old values before either is overwritten, and the break depends on
        // a value known only at run time.
        case 2: body += "for (int i = 0; i < 2; i++) { r.zw = r.wz * " + Scalar(2) + "; if (r.x > " + Scalar(3) + ") break; }\n"; break;
        // Adding 3 gives an all-zero vector a length, which normalize divides by.
        default: body += "r = normalize(" + Vector(2) + " + 3) * r;\n"; break;
      }
    }
    return body + "return r;";
  }
  // The counterpart for a single float, under the same depth limit: past 3 it picks one component
  // of a or b. The two functions call each other with a greater depth each time.
  std::string Scalar(int depth) {
    const int pick = static_cast<int>(Next() % (depth > 3 ? 2 : 7));
    switch (pick) {
      case 0: return "a." + std::string(1, "xyzw"[Next() % 4]);
      case 1: return "b." + std::string(1, "xyzw"[Next() % 4]);
      case 2: return "dot(" + Vector(depth + 1) + ".xyz, " + Vector(depth + 1) + ".zyx)";
      case 3: return "(" + Scalar(depth + 1) + " * " + Scalar(depth + 1) + ")";
      case 4: return "min(" + Scalar(depth + 1) + ", " + Scalar(depth + 1) + ")";
      case 5: return "(" + Scalar(depth + 1) + " <= " + Scalar(depth + 1) + " ? 2 : -1)";
      default: return Vector(depth + 1) + "." + std::string(1, "xyzw"[Next() % 4]);
    }
  }

 private:
  // Each entry is empty or has four letters, so the result stays a float4.
  std::string Swizzle() {
    static const char* const swizzles[] = {"", ".yzxw", ".wzyx", ".xxyy", ".zwxy", ".yyyy", ".wxzy"};
    return swizzles[Next() % 7];
  }
  // A linear congruential generator on wrapping unsigned arithmetic. The lowest bits of such a
  // state repeat after a few steps, so the result is taken from bits 16 to 30 and lies between 0
  // and 32767.
  unsigned Next() {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0x7FFF;
  }
  unsigned state_;
};

TEST(HlslCompilerTest, RandomExpressionsRunAsTheyFold) {
  ExpressionMaker maker(20261225);
  int compared = 0;
  for (int i = 0; i < 200; ++i) {
    // Odd rounds test a single expression, even rounds a body of statements.
    const std::string expression = i % 2 ? "(" + maker.Vector(0) + ")" : "";
    const std::string body = i % 2 ? "return " + expression + ";" : maker.Body();
    SCOPED_TRACE(body);
    for (const char* profile : {"ps_2_0", "ps_3_0", "vs_2_0"}) {
      SCOPED_TRACE(profile);
      const bool vertex = profile[0] == 'v';
      const std::string signature = vertex ? "float4 main(float4 a : POSITION, float4 b : TEXCOORD0) : POSITION"
                                           : "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR";
      const Result run = Compile(signature + " {\n" + body + "\n}\n", profile);
      // Large random shaders may exceed a profile's instruction limit, which is no fault in the
      // result; such a profile is skipped for this round.
      if (!run.ok) {
        // Only a limit may stop a shader of this kind.
        ASSERT_NE(run.diagnostics[0].message.find("slots"), std::string::npos) << Errors(run);
        continue;
      }
      ExpectLoadable(run, profile);
      // Turns the parameters into constants of the same names by emptying the parentheses of the
      // signature, so the body compiles unchanged. The literals must equal kA and kB, which the
      // other shader is run with.
      const Result folded = Compile(
          "static const float4 a = float4(0.5, -0.25, 2, 1);\nstatic const float4 b = float4(0.3, 0.7, -1.5, 4);\n" +
              signature.substr(0, signature.find('(') + 1) + ")" + signature.substr(signature.find(')') + 1) +
              " {\n" + body + "\n}\n",
          profile);
      ExpectLoadable(folded, profile);
      listing::Machine m = Execute(run, profile, kA, kB, {});
      // Gets no inputs, because the folded shader has none to read.
      listing::Machine f;
      ASSERT_TRUE(f.Run(folded.listing)) << f.error;
      const std::string out = vertex ? "oPos" : "oC0";
      for (std::size_t k = 0; k < 4; ++k) {
        const float want = f.registers[out][k];
        // Absolute for small values and relative above 1: a result of 50 may be off by 0.005, one
        // of 0.2 by 0.0001.
        EXPECT_NEAR(m.registers[out][k], want, 1e-4f * std::max(1.0f, std::fabs(want)))
            << "component " << k << "\n" << run.listing;
      }
      ++compared;
    }
  }
  // There are 600 combinations of round and profile. More than 400 must really be compared, so
  // skipped shaders can't hollow out the test.
  EXPECT_GT(compared, 400);
}

}  // namespace
