// The work on constants alone lifted out of shaders: what is left for the
// GPU, read as MojoShader's GLSL of the rewritten bytecode, and the values
// the preshader puts in the registers that GLSL reads in its place.
#include "shader/shader_preshader.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "shader/shader_assembly.h"
#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

// Expected values of one register the preshader fills; nullopt: not read.
using Expected = std::array<std::optional<float>, 4>;

struct LiftCase {
  const char* name;
  const char* source;
  bool lifted;
  // Lines of main() in order, not necessarily adjacent; {A}, {B} stand for
  // registers the lifted work fills.
  std::vector<const char*> lines;
  std::map<char, Expected> values;  // by placeholder, for the constants below
  bool runsPerDraw = true;          // false: all that is lifted is known when built
};

// The constants of every case: c[i] = (i / 2, 1 - i, 2 + i, i / 4).
std::vector<std::array<float, 4>> Constants(std::size_t count) {
  std::vector<std::array<float, 4>> constants(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<float>(i);
    constants[i] = {0.5f * n, 1.0f - n, 2.0f + n, 0.25f * n};
  }
  return constants;
}

const LiftCase kCases[] = {
    {"ProductsOfConstantsLeaveThePixelShader",
     "ps_2_0\ndcl t0.xyz\n"
     "mul r0.xyz, c1, c2\nadd r0.xyz, r0, -c3\nmul r1.xyz, r0, t0\n"
     "mov r1.w, -c2.w\nmov_sat oC0, r1\n",
     true,
     {"ps_r1.xyz = ps_c{A}.xyz * ps_t0.xyz;", "ps_oC0.w = ps_c{B}.w;",
      "ps_oC0.xyz = clamp(ps_r1.xyz, vec3(0.0), vec3(1.0));"},
     // c1 * c2 - c3 = (0.5 * 1 - 1.5, 0 * -1 + 2, 3 * 4 - 5); saturate(-0.5) = 0.
     {{'A', {-1.0f, 2.0f, 7.0f, std::nullopt}},
      {'B', {std::nullopt, std::nullopt, std::nullopt, 0.0f}}}},
    {"TheDemoShaderKeepsOnlyWhatVaries",
     "ps_2_0\ndef c24, 0, 1, 0, 0\ndcl t0.xyz\ndcl t1.xyz\n"
     "nrm r0.xyz, t1\nmul r3.xyz, c6, c2\nadd r3.xyz, r3, c4\n"
     "dp3 r6.x, r0, -c10\nmax r6.x, r6.x, c24.x\n"
     "mul r7.xyz, c2, c13\nmul r8.xyz, c1, c11\nmad r7.xyz, r8, r6.x, r7\n"
     "add r3.xyz, r3, r7\nmov r3.w, c1.w\nmov_sat oC0, r3\n",
     true,
     {"ps_r7.xyz = (ps_c{A}.xyz * ps_r6.xxx) + ps_c{B}.xyz;",
      "ps_r3.xyz = ps_c{C}.xyz + ps_r7.xyz;", "ps_oC0.w = ps_c{D}.w;"},
     {{'A', {0.5f * 5.5f, 0.0f, 3.0f * 13.0f, std::nullopt}},            // c1 * c11
      {'B', {1.0f * 6.5f, -1.0f * -12.0f, 4.0f * 15.0f, std::nullopt}},  // c2 * c13
      {'C',
       {3.0f * 1.0f + 2.0f, -5.0f * -1.0f - 3.0f, 8.0f * 4.0f + 6.0f,
        std::nullopt}},  // c6 * c2 + c4
      {'D', {std::nullopt, std::nullopt, std::nullopt, 0.25f}}}},
    {"DefsStayLiterals",
     "ps_2_0\ndef c5, 0.25, 0.5, 0, 1\ndcl t0\n"
     "mov r0, c5\nadd r0, r0, c5\nmul r1, r0, t0\nmov oC0, r1\n",
     true,
     {"ps_r1 = ps_c{A} * ps_t0;"},
     {},
     false},
    {"AnUnliftedOperationReadsLiftedValues",
     "ps_2_0\ndcl t0\nmul r0, c1, c2\nmad r1, r0, c3, c4\nadd r2, r1, t0\nmov oC0, r2\n",
     true,
     {"ps_r1 = (ps_c{A} * ps_c3) + ps_c4;", "ps_r2 = ps_r1 + ps_t0;"},
     {{'A', {0.5f, 0.0f, 12.0f, 0.125f}}}},
    {"APartlyKnownRegisterIsFilledBeforeADotProduct",
     "vs_2_0\ndcl_position v0\nmov r0.xy, c4\nmov r0.zw, v0\ndp4 oPos.x, r0, c0\n"
     "mov oPos.yzw, v0\n",
     true,
     {"vs_r0.zw = vs_v0.zw;", "vs_r0.xy = vs_c{A}.xy;", "vs_oPos.x = dot(vs_r0, vs_c0);"},
     {{'A', {2.0f, -3.0f, std::nullopt, std::nullopt}}}},
    {"TextureCoordinatesStayRegisters",
     "ps_2_0\ndcl_2d s0\nadd r0.xy, c1, c2\ntexld r1, r0, s0\nmov oC0, r1\n",
     true,
     {"ps_r0.xy = ps_c{A}.xy;", "ps_r1 = texture2D(ps_s0, ps_r0.xy);"},
     {{'A', {1.5f, -1.0f, std::nullopt, std::nullopt}}}},
    {"ASwizzledReadOfTheRegisterWrittenSeesItsOldValue",
     "ps_2_0\ndcl t0\nmul r0, c1, c2\nmul r0, r0.wzyx, c3.x\nmul r1, r0, t0\nmov oC0, r1\n",
     true,
     {"ps_r1 = ps_c{A} * ps_t0;"},
     // c1 * c2 = (0.5, 0, 12, 0.125), reversed, times 1.5.
     {{'A', {0.1875f, 18.0f, 0.0f, 0.75f}}}},
    {"NothingOnConstantsAlone", "ps_2_0\ndcl t0\nmul r0, t0, c1\nmov oC0, r0\n", false, {}, {}},
    {"FlowControlIsLeftAlone",
     "vs_2_0\ndefi i0, 2, 0, 0, 0\ndcl_position v0\nmov r0, c1\nmul r0, r0, c2\n"
     "rep i0\nadd r0, r0, v0\nendrep\nmov oPos, r0\n",
     false,
     {},
     {}},
    {"TheProductOfConstantsInAMadLeavesThePixelShader",
     "ps_2_0\ndcl t0\nmad r0, c1, -c2, t0\nmov oC0, r0\n",
     true,
     {"ps_r0 = ps_c{A} + ps_t0;"},
     // c1 * -c2 = (0.5 * -1, 0 * 1, 3 * -4, 0.25 * -0.5).
     {{'A', {-0.5f, 0.0f, -12.0f, -0.125f}}}},
    {"RelativeAddressingIsLeftAlone",
     "vs_2_0\ndcl_position v0\nmul r0, c1, c2\nmova a0.x, r0.x\nmov r1, c3[a0.x]\n"
     "add oPos, r1, v0\n",
     false,
     {},
     {}},
};

void PrintTo(const LiftCase& liftCase, std::ostream* out) { *out << liftCase.name; }

std::string MainOf(const std::string& source) {
  const std::size_t start = source.find("void main()");
  return start == std::string::npos ? "" : source.substr(start);
}

class LiftTest : public testing::TestWithParam<LiftCase> {};

TEST_P(LiftTest, LeavesTheGpuWhatVariesAndFillsTheRest) {
  const LiftCase& liftCase = GetParam();
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  ASSERT_TRUE(AssembleShader(liftCase.name, liftCase.source, &bytes, &errors))
      << errors.front().message << " on line " << errors.front().line;

  std::vector<std::uint8_t> rewritten{1};
  Preshader preshader;
  const bool lifted = LiftConstantWork(bytes, 256, &rewritten, &preshader);
  ASSERT_EQ(lifted, liftCase.lifted);
  if (!lifted) {
    EXPECT_EQ(rewritten, std::vector<std::uint8_t>{1}) << "left alone";
    return;
  }
  EXPECT_EQ(preshader.empty(), !liftCase.runsPerDraw);
  std::string source, error;
  ASSERT_TRUE(TranslateShader(rewritten, "glsl120", &source, &error)) << error;
  const std::string body = MainOf(source);

  // Each expected line in order, binding the placeholders to registers.
  std::map<char, int> registers;
  std::size_t from = 0;
  for (const char* text : liftCase.lines) {
    const std::string line = text;
    std::string pattern;
    std::vector<char> names;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '{') {
        names.push_back(line[i + 1]);
        pattern += "(\\d+)";
        i += 2;
      } else if (std::string("()[].*+?\\").find(line[i]) != std::string::npos) {
        pattern += std::string("\\") + line[i];
      } else {
        pattern += line[i];
      }
    }
    std::smatch match;
    const std::string rest = body.substr(from);
    ASSERT_TRUE(std::regex_search(rest, match, std::regex(pattern)))
        << "no line " << line << " after offset " << from << " in\n"
        << body;
    for (std::size_t n = 0; n < names.size(); ++n) {
      const int number = std::stoi(match[n + 1].str());
      const auto [bound, added] = registers.emplace(names[n], number);
      EXPECT_EQ(bound->second, number) << "{" << names[n] << "} is one register";
    }
    from += static_cast<std::size_t>(match.position(0) + match.length(0));
  }

  std::vector<std::array<float, 4>> constants = Constants(256);
  const std::vector<std::array<float, 4>> before = constants;
  preshader.Run(constants);
  for (const auto& [name, expected] : liftCase.values) {
    ASSERT_TRUE(registers.contains(name)) << name;
    const std::size_t index = static_cast<std::size_t>(registers[name]);
    EXPECT_NE(before[index], constants[index]) << "{" << name << "} c" << index << " is filled";
    for (std::size_t c = 0; c < 4; ++c) {
      if (expected[c]) {
        EXPECT_FLOAT_EQ(constants[index][c], *expected[c]) << name << " " << c;
      }
    }
  }
  // The registers the shader reads from the draw are left as the draw set them.
  const std::regex uniform("#define [pv]s_c(\\d+) [pv]s_uniforms_vec4");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), uniform);
       it != std::sregex_iterator(); ++it) {
    const int number = std::stoi((*it)[1].str());
    bool filled = false;
    for (const auto& [name, bound] : registers) filled |= bound == number;
    const auto index = static_cast<std::size_t>(number);
    if (!filled) {
      EXPECT_EQ(constants[index], before[index]) << "c" << number;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shaders, LiftTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LiftCase>& test) {
                           return std::string(test.param.name);
                         });

// Assembles the source and lifts its constant work for that many constant registers.
bool AssembleAndLift(const char* name, const std::string& source, int constantCount,
                     Preshader* preshader) {
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  EXPECT_TRUE(AssembleShader(name, source, &bytes, &errors)) << name;
  std::vector<std::uint8_t> rewritten;
  return LiftConstantWork(bytes, constantCount, &rewritten, preshader);
}

TEST(LiftTest, ResultsFollowTheRegistersTheStepsRead) {
  // c1 * c2 and c3 + c24 (a def) are lifted; c0 is read by the GPU alone.
  const char* source =
      "ps_2_0\ndef c24, 0.5, 0.25, 2, 1\ndcl t0\n"
      "mul r0, c1, c2\nadd r1, c3, c24\nmad r0, r0, t0, r1\nadd r0, r0, c0\nmov oC0, r0\n";
  Preshader preshader;
  ASSERT_TRUE(AssembleAndLift("results", source, 32, &preshader));

  // Each call gives what Run fills, for the constants of that call.
  auto expectRunsValues =
      [&](const std::vector<std::array<float, 4>>& constants) -> Preshader::Registers {
    std::vector<std::array<float, 4>> run = constants;
    preshader.Run(run);
    const Preshader::Registers& results = preshader.Results(constants);
    EXPECT_FALSE(results.empty());
    for (const auto& [index, value] : results)
      EXPECT_EQ(value, run[static_cast<std::size_t>(index)]) << "c" << index;
    return results;
  };
  std::vector<std::array<float, 4>> constants = Constants(32);
  const Preshader::Registers first = expectRunsValues(constants);
  constants[0] = {9.0f, 9.0f, 9.0f, 9.0f};  // not read by the steps
  EXPECT_EQ(expectRunsValues(constants), first);
  constants[2][3] = -7.0f;  // a factor of the product
  EXPECT_NE(expectRunsValues(constants), first);
  constants[3][0] = -0.0f;  // 0 before; the same number, other bits
  expectRunsValues(constants);
  constants[24] = {};  // the def's register: the shader's own value counts
  expectRunsValues(constants);
}

TEST(LiftTest, RefusesWhatIsNoShader) {
  std::vector<std::uint8_t> rewritten;
  Preshader preshader;
  EXPECT_FALSE(LiftConstantWork({}, 256, &rewritten, &preshader));
  const std::vector<std::uint8_t> versionOnly{0x00, 0x02, 0xFF, 0xFF};
  EXPECT_FALSE(LiftConstantWork(versionOnly, 256, &rewritten, &preshader));
  EXPECT_TRUE(rewritten.empty());
}

TEST(LiftTest, GivesUpWhenNoConstantRegisterIsFree) {
  // Every one of ps_2_0's 32 constants is read: the results have nowhere to go.
  std::string source = "ps_2_0\ndcl t0\nmul r0, c0, c1\n";
  for (int i = 2; i < 32; ++i) source += "add r0, r0, c" + std::to_string(i) + "\n";
  source += "mul r0, r0, t0\nmov oC0, r0\n";
  Preshader preshader;
  EXPECT_FALSE(AssembleAndLift("full", source, 256, &preshader));
}

}  // namespace
}  // namespace shadekit
