// Shader assembly through MojoShader's assembler as the project's
// shader-assembler runs it: every error on the line it is about, and the
// declarations of ps_3_0 inputs as written.
#include "shader/shader_assembly.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

struct Refusal {
  const char* name;
  const char* source;
  int line;
  const char* message;  // the first error's
};

const Refusal kRefusals[] = {
    // Found by the check of the result, after assembling.
    {"ConstantPastPs20", "ps_2_0\n; the light\n\nmov r0, c300\nmov oC0, r0\n", 4,
     "mov: c300 is outside ps_2_0's constant registers c0-c31"},
    {"TemporaryPastVs20", "vs_2_0\ndcl_position v0\n  mov r12, v0 ; too far\nmov oPos, r12\n", 3,
     "mov: r12 is outside vs_2_0's temporary registers r0-r11"},
    {"NoColourWritten", "\n; nothing drawn\nps_2_0\ndef c0, 1, 1, 1, 1\nmov r0, c0\n", 3,
     "the pixel shader never writes a colour to oC0"},
    {"AfterAPreprocessorLine", "ps_2_0\n#define LIGHT c40\nmov r0, LIGHT\nmov oC0, r0\n", 3,
     "mov: c40 is outside"},
    {"ShaderModel1", "ps_1_1\nmov r0, v0\n", 1, "ps_1_1 is not supported"},
    // MojoShader's own errors, which it gives line 0 or none.
    {"EmptySource", "", 1, "Expected valid version string"},
    {"RegisterTheAssemblerCannotPlace", "ps_2_0\ndef c0, 0, 0, 0, 0\nmov oC0, vPos\n", 3,
     "a register this shader version does not have"},
    {"SamplerInVs20", "vs_2_0\ndcl_position v0\ndcl_2d s0\nmov oPos, v0\n", 3,
     "invalid DCL register type for this shader model"},
    {"Misspelt", "vs_2_0\n\nmvo oPos, v0\n", 3, "Unknown instruction 'mvo'"},
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class AssemblyRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(AssemblyRefusalTest, NamesTheLineAndTheCause) {
  const Refusal& refusal = GetParam();
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::vector<AssemblyError> errors;
  EXPECT_FALSE(AssembleShader("test.asm", refusal.source, &bytes, &errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].line, refusal.line) << errors[0].message;
  EXPECT_EQ(errors[0].message.rfind(refusal.message, 0), 0u) << errors[0].message;
  for (const AssemblyError& error : errors) {
    EXPECT_GE(error.line, 1) << error.message;
    EXPECT_EQ(error.message.find("BUG"), std::string::npos) << error.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, AssemblyRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Macros that each expand to ten of the one before, ending in body.
std::string MacroBomb(const std::string& body, int levels, const std::string& use) {
  std::string source = "vs_2_0\n#define A0 " + body + "\n";
  for (int level = 1; level <= levels; ++level) {
    const std::string before = " A" + std::to_string(level - 1);
    source += "#define A" + std::to_string(level);
    for (int copy = 0; copy < 10; ++copy) source += before;
    source += "\n";
  }
  return source + use + "\nmov oPos, c0\n";
}

// inner wrapped depth times in open and close, on a line of its own.
std::string Nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text + "\n";
}

// Sources that took MojoShader's assembler minutes and gigabytes, or never
// returned, or made it read past the text it was given: each ends within a
// second or so, refused on its line. The same are kept as regression inputs.
TEST(BoundedAssembly, RefusesWhatWouldNotEnd) {
  const struct {
    const char* name;
    std::string source;
    int line;
    const char* message;
  } cases[] = {
      {"MacroBomb", MacroBomb("mov r0, r0", 9, "A9"), 12,
       "the macros and includes expand to more than 262144 tokens"},
      {"EmptyMacroBomb", MacroBomb("", 9, "A9"), 12, "the macros and includes expand to more than"},
      {"MacroBombInACondition", MacroBomb("1", 9, "#if A9\n#endif"), 12,
       "the macros and includes expand to more than"},
      // MojoShader's preprocessor aborts the program on a longer condition.
      {"LongCondition", "vs_2_0\n#define TWO 1+1\n#if " + Nested("TWO+", "1", "", 32) + "#endif\n",
       3, "#if with a condition of 129 tokens, more than 127"},
      {"NestedFunctionMacros",
       "vs_2_0\n#define F(x) x x x x\n" + Nested("F(", "mov r0, r0", ")", 30), 3,
       "the macros and includes expand to more than"},
      {"QuoteThenNul", std::string("vs_2_0\n\"\0\nmov oPos, c0\n", 22), 2,
       "a NUL byte, which assembly text cannot hold"},
      {"QuoteOpenAtTheEnd", "vs_2_0\nmov oPos, c0\n\"abc", 3,
       "a quote that does not close on its line"},
      {"QuoteOpenInAMacro", "vs_2_0\n#define F it's\nF\n", 2,
       "a quote that does not close on its line"},
      {"QuoteOpenInAMacroArgument", "vs_2_0\n#define F(x) x\n\nF(it's)\n", 4,
       "a quote that does not close on its line"},
      // The line of an error MojoShader does not place is searched for by
      // assembling prefixes, each a text of its own; one ending in an open
      // quote never returned, and now the quote is refused first.
      {"UnplacedErrorAfterAnOpenQuote", "ps_2_0\n#if 0\n\"abc\n#endif\nmov oC0, vPos\n", 3,
       "a quote that does not close on its line"},
      {"UnplacedErrorFoundByItsPrefixes",
       "ps_2_0\n; it's the light\ndef c0, 0, 0, 0, 0\n\nmov oC0, vPos\nmov oC0, c0\n", 5,
       "a register this shader version does not have"},
      // MojoShader's preprocessor expands it without end.
      {"MacroThatNamesItself", "vs_2_0\n#define A mov r0, r0 A\nA\n", 3,
       "the macros and includes expand to more than"},
  };
  for (const auto& c : cases) {
    const std::string& source = c.source;
    const int line = c.line;
    const char* message = c.message;
    std::vector<std::uint8_t> bytes;
    std::vector<AssemblyError> errors;
    EXPECT_FALSE(AssembleShader("test.asm", source, &bytes, &errors)) << c.name;
    ASSERT_FALSE(errors.empty()) << c.name;
    const auto found = std::find_if(errors.begin(), errors.end(), [&](const AssemblyError& e) {
      return e.message.rfind(message, 0) == 0;
    });
    ASSERT_NE(found, errors.end()) << c.name << ": " << errors[0].message;
    EXPECT_EQ(found->line, line) << c.name << ": " << found->message;
  }
}

class IncludeTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(testing::TempDir()) /
                 ("include_" + std::to_string(getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string PathOf(const char* name) const { return (directory_ / name).string(); }
  void Write(const char* name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }
  std::vector<AssemblyError> Errors(const std::string& source) const {
    std::vector<std::uint8_t> bytes;
    std::vector<AssemblyError> errors;
    EXPECT_FALSE(AssembleShader(PathOf("main.vsa"), source, &bytes, &errors));
    return errors;
  }

  std::filesystem::path directory_;
};

TEST_F(IncludeTest, AFileThatIncludesItselfStopsAtTheDepthBound) {
  const std::string self = "vs_2_0\n#include \"self.vsa\"\n";
  Write("self.vsa", self);
  const std::vector<AssemblyError> errors = Errors(self);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().message.find("includes nested more than 16 deep"), std::string::npos)
      << errors.back().message;
}

TEST_F(IncludeTest, IncludesEachOtherTwiceStopsAtTheCountBound) {
  // Each file includes the next twice: 2^16 includes unbounded.
  for (int level = 0; level < 16; ++level) {
    const std::string next = "\n#include \"l" + std::to_string(level + 1) + "\"";
    Write(("l" + std::to_string(level)).c_str(), "nop" + next + next + "\n");
  }
  Write("l16", "nop\n");
  const std::vector<AssemblyError> errors = Errors("vs_2_0\n#include \"l0\"\nmov oPos, c0\n");
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const AssemblyError& error) {
    return error.message.find("more than 256 includes in all") != std::string::npos;
  }));
}

TEST_F(IncludeTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
  const std::vector<AssemblyError> errors = Errors("vs_2_0\n#include \"pipe\"\nmov oPos, c0\n");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].line, 2);
  EXPECT_EQ(errors[0].message.rfind("#include pipe: ", 0), 0u) << errors[0].message;
}

TEST_F(IncludeTest, ErrorsInAnIncludedFileAreOnItsIncludeLine) {
  Write("bad.vsa", "nop\nmvo r0, r0\n");
  const std::vector<AssemblyError> errors =
      Errors("vs_2_0\n\n#include \"bad.vsa\"\nmov oPos, c0\n");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].line, 3);
  EXPECT_EQ(errors[0].message, "bad.vsa:2: Unknown instruction 'mvo'");
}

TEST(ShaderAssembly, KeepsTheUsagesOfPixelShaderInputs) {
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  ASSERT_TRUE(AssembleShader("test.asm",
                             "ps_3_0\ndcl_texcoord2 v1 ; uv\n\ndcl_color1 v0\ndcl_normal v2\n"
                             "dcl_texcoord v3\nadd r0, v1, v0\nadd r0, r0, v2\nadd r0, r0, v3\n"
                             "mov oC0, r0\n",
                             &bytes, &errors))
      << errors[0].message;
  ShaderInfo info;
  std::string error;
  ASSERT_TRUE(CheckShaderBytecode(bytes, ShaderKind::Pixel, 300, &info, &error)) << error;
  std::vector<std::string> declared;
  for (const ShaderSemantic& input : info.inputs) {
    declared.push_back(SemanticName(input.usage, input.usageIndex) + " v" +
                       std::to_string(input.registerNumber));
  }
  EXPECT_EQ(declared,
            (std::vector<std::string>{"texcoord2 v1", "color1 v0", "normal0 v2", "texcoord0 v3"}));
}

TEST(ShaderAssembly, NamesTheLibrarysRegistersForTheStage) {
  struct Case {
    const char* stage;  // the source up to the register read
    const char* name;
    const char* number;
  };
  const Case cases[] = {
      {"vs_2_0\ndcl_position v0\nmov oPos, ", "SHADEKIT_WORLD_INVERSE_TRANSPOSE", "c28"},
      {"vs_2_0\ndcl_position v0\nmov oPos, ", "SHADEKIT_LIGHT7_ATTENUATION.x", "c95.x"},
      {"; a comment first\nvs_3_0\ndcl_position o0\nmov o0, ", "SHADEKIT_CAMERA_POSITION", "c20"},
      {"ps_2_0\nmov oC0, ", "SHADEKIT_CAMERA_POSITION", "c0"},
      {"ps_2_0\nmov oC0, ", "SHADEKIT_LIGHT1_ATTENUATION", "c23"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> named, numbered;
    std::vector<AssemblyError> errors;
    ASSERT_TRUE(AssembleShader("test.asm", std::string(c.stage) + c.name + "\n", &named, &errors))
        << c.name << ": " << errors[0].message;
    ASSERT_TRUE(
        AssembleShader("test.asm", std::string(c.stage) + c.number + "\n", &numbered, &errors));
    EXPECT_EQ(named, numbered) << c.name;
  }
  // Vertex-only names and a third pixel light slot are not there.
  std::vector<std::uint8_t> bytes;
  std::vector<AssemblyError> errors;
  for (const char* name : {"SHADEKIT_WORLD", "SHADEKIT_LIGHT2_TYPE"}) {
    EXPECT_FALSE(
        AssembleShader("test.asm", std::string("ps_2_0\nmov oC0, ") + name + "\n", &bytes, &errors))
        << name;
  }
}

}  // namespace
}  // namespace shadekit

namespace shadekit {
namespace {

namespace fs = std::filesystem;

// #include reads from the including file's folder, then the include
// folders given, and nowhere else.
class AssemblyIncludes : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("assembly_includes_" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* folder : {"shaders/parts", "library", "elsewhere"}) {
      fs::create_directories(root_ / folder);
    }
    Write("shaders/parts/colour.inc", "#include \"../../library/white.inc\"\n");  // escapes
    Write("shaders/parts/inner.inc", "#include \"constant.inc\"\n");  // beside inner.inc
    Write("shaders/parts/constant.inc", "def c0, 1, 0, 0, 1\n");
    Write("library/white.inc", "def c0, 1, 1, 1, 1\n");
    Write("elsewhere/secret.inc", "def c0, 0, 0, 1, 1\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const char* name, const std::string& text) { std::ofstream(root_ / name) << text; }

  // Assembles "ps_2_0, the include line, mov oC0, c0" as shaders/main.psa.
  bool Assemble(const std::string& include, std::vector<AssemblyError>* errors,
                const std::vector<fs::path>& folders = {}) {
    std::vector<std::uint8_t> bytes;
    return AssembleShader((root_ / "shaders" / "main.psa").string(),
                          "ps_2_0\n" + include + "\nmov oC0, c0\n", &bytes, errors, folders);
  }

  fs::path root_;
};

TEST_F(AssemblyIncludes, NamesAreTakenFromTheIncludingFileAndTheIncludeFolders) {
  std::vector<AssemblyError> errors;
  EXPECT_TRUE(Assemble("#include \"parts/inner.inc\"", &errors))
      << (errors.empty() ? "" : errors[0].message);
  EXPECT_TRUE(Assemble("#include \"white.inc\"", &errors, {root_ / "library"}))
      << (errors.empty() ? "" : errors[0].message);
  EXPECT_TRUE(Assemble("#include <white.inc>", &errors, {root_ / "library"}))
      << (errors.empty() ? "" : errors[0].message);
}

TEST_F(AssemblyIncludes, NamesOutsideThoseFoldersAreRefused) {
  const struct {
    std::string include;
    std::string message;
  } cases[] = {
      {"#include \"../elsewhere/secret.inc\"",
       "#include ../elsewhere/secret.inc: outside the including file's folder and the include "
       "folders"},
      {"#include \"" + (root_ / "elsewhere" / "secret.inc").string() + "\"",
       "#include " + (root_ / "elsewhere" / "secret.inc").string() +
           ": outside the including file's folder and the include folders"},
      {"#include \"parts/colour.inc\"",  // an include that escapes from its own folder
       "#include ../../library/white.inc: outside the including file's folder"},
      {"#include \"secret.inc\"",
       "#include secret.inc: not found (looked in " + (root_ / "shaders").string() + ")"},
      {"#include <white.inc>", "#include white.inc: not found (no include folders given)"},
  };
  for (const auto& refused : cases) {
    std::vector<AssemblyError> errors;
    EXPECT_FALSE(Assemble(refused.include, &errors)) << refused.include;
    ASSERT_FALSE(errors.empty()) << refused.include;
    EXPECT_EQ(errors[0].message.rfind(refused.message, 0), 0u)
        << refused.include << ": " << errors[0].message;
  }
}

}  // namespace
}  // namespace shadekit
