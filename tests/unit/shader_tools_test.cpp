// The built shader-assembler and asset-info tools, run as the build and a
// developer run them.
#include <gtest/gtest.h>
#include <mojoshader.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/model.h"
#include "shader/shader_bytecode.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = FIXTURES_DIR "/shader_tools/";
// The demo's shaders as written by hand in assembly.
const std::string kHandWritten = FIXTURES_DIR "/hand_written/";

std::string ReadAll(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char character : text) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ShaderToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"shader-assembler", "asset-info"}) {
      if (!fs::exists(fs::path(BIN_DIR) / tool)) GTEST_SKIP() << tool << " is not built";
    }
    // The process number in the name: the same test may run at the same time
    // from another build on this machine.
    directory_ = fs::path(testing::TempDir()) /
                 ("shader_tools_" + std::to_string(getpid()) + "_" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override {
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  ToolRun Run(const char* tool, const std::vector<std::string>& arguments) const {
    std::string command = ShellQuote((fs::path(BIN_DIR) / tool).string());
    for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
    const fs::path out = directory_ / "stdout", err = directory_ / "stderr";
    command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    ToolRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
  }

  std::string PathOf(const std::string& name) const { return (directory_ / name).string(); }

  // Assembles one of the demo's hand-written shaders with the tool into the
  // temporary directory.
  std::string AssembleAsset(const char* source, const char* output) const {
    const ToolRun run = Run("shader-assembler", {kHandWritten + source, PathOf(output)});
    EXPECT_EQ(run.status, 0) << run.err;
    return PathOf(output);
  }

  fs::path directory_;
};

// The tool's output, one line of JSON, parsed; a discarded value when it is
// not JSON.
nlohmann::json ParseOutput(const std::string& out) {
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  return nlohmann::json::parse(out, nullptr, false);
}

TEST_F(ShaderToolsTest, AssemblerWritesWhatMojoShaderAssembles) {
  const std::string output = AssembleAsset("NormalMesh_DirPointLightPS.psa", "lighting.pso");
  const std::string text = ReadAll(kHandWritten + "NormalMesh_DirPointLightPS.psa");
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("lighting.psa", text.data(), static_cast<unsigned>(text.size()), nullptr,
                          0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(data->error_count, 0);
  EXPECT_EQ(ReadAll(output), std::string(data->output, static_cast<std::size_t>(data->output_len)));
  MOJOSHADER_freeParseData(data);
  EXPECT_FALSE(fs::exists(output + ".partial"));
}

TEST_F(ShaderToolsTest, AssemblerRefusalsLeaveNoOutput) {
  const struct {
    std::string input;
    std::string firstLine;
  } cases[] = {
      {kFixtures + "syntax_error.vsa", kFixtures + "syntax_error.vsa:3: Unknown instruction 'mvo'"},
      // Assembles, but the library would refuse it.
      {kFixtures + "shader_model_1.psa",
       kFixtures + "shader_model_1.psa:1: ps_1_1 is not supported"},
      {kFixtures + "constant_past_ps_2_0.psa",
       kFixtures +
           "constant_past_ps_2_0.psa:4: add: c40 is outside ps_2_0's constant registers c0-c31"},
      {kFixtures + "missing.vsa",
       kFixtures + "missing.vsa: cannot open: No such file or directory"},
      // What MojoShader words in its own terms, told as the fix.
      {kFixtures + "sampler_without_dcl.psa",
       kFixtures + "sampler_without_dcl.psa:3: s0 is used without a declaration: add \"dcl_2d "
                   "s0\" (or dcl_cube, dcl_volume) before the first instruction"},
      {kFixtures + "misspelt_register_name.vsa",
       kFixtures + "misspelt_register_name.vsa:3: SHADEKIT_WORLD_VIEW_PROJECTON is not a register "
                   "name of vertex shaders (did you mean SHADEKIT_WORLD_VIEW_PROJECTION?); "
                   "docs/shader-constants.md lists them"},
      {kFixtures + "misspelt_instruction.psa",
       kFixtures + "misspelt_instruction.psa:3: Unknown instruction 'mdd'"},
      {kFixtures + "without_position.vsa",
       kFixtures + "without_position.vsa:1: the vertex shader never writes a position to oPos"},
  };
  for (const auto& test : cases) {
    const ToolRun run = Run("shader-assembler", {test.input, PathOf("out.bin")});
    EXPECT_EQ(run.status, 1) << test.input;
    // One line for one mistake.
    EXPECT_EQ(run.err, test.firstLine + "\n");
    EXPECT_FALSE(fs::exists(PathOf("out.bin"))) << test.input;
  }
}

TEST_F(ShaderToolsTest, AssetInfoDescribesAShader) {
  const std::string path = AssembleAsset("NormalMesh_DirPointLightVS.vsa", "lighting.vso");
  const ToolRun run = Run("asset-info", {path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::uint8_t> bytes;
  shadekit::ShaderInfo info;
  std::string error;
  ASSERT_TRUE(
      shadekit::LoadShaderFile(path, shadekit::ShaderKind::Vertex, 300, &bytes, &info, &error));
  std::string translation;
  ASSERT_TRUE(shadekit::TranslateShader(bytes, "glsl120", &translation, &error));

  // m4x4 reads its matrix's four rows, m3x3 three of the same four.
  const nlohmann::json constants = {
      {"library",
       {{{"registers", "c0-c3"}, {"name", "SHADEKIT_WORLD_VIEW_PROJECTION"}},
        {{"registers", "c4-c7"}, {"name", "SHADEKIT_WORLD"}}}},
      {"program", nlohmann::json::array()},
      {"defined", nlohmann::json::array()}};
  const nlohmann::json expected = {{"file", path},
                                   {"type", "shader"},
                                   {"kind", "vertex"},
                                   {"version", "vs_2_0"},
                                   {"instructions", info.instructionCount},
                                   {"constants", constants},
                                   {"constant_table", nlohmann::json::array()},
                                   {"source", translation}};
  EXPECT_EQ(ParseOutput(run.out), expected) << run.out;
  // Keys in the order of the README.
  EXPECT_TRUE(run.out.starts_with("{\"file\":\"" + path + "\",\"type\":\"shader\",\"kind\""))
      << run.out;

  // --pretty: the same object, indented over lines.
  const ToolRun pretty = Run("asset-info", {"--pretty", path});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_EQ(nlohmann::json::parse(pretty.out, nullptr, false), expected);
  EXPECT_NE(pretty.out.find("\n  \"kind\": \"vertex\",\n"), std::string::npos) << pretty.out;
}

// What a shader reads from outside itself: the library's registers by name,
// the program's own and its own defs.
TEST_F(ShaderToolsTest, AssetInfoSplitsTheConstantsAShaderReads) {
  std::ofstream(PathOf("reads.vsa")) << "vs_2_0\n"
                                        "def c96, 0, 1, 0, 0\n"
                                        "dcl_position v0\n"
                                        "m4x4 oPos, v0, SHADEKIT_WORLD_VIEW_PROJECTION\n"
                                        "add r0, c96, SHADEKIT_LIGHT0_DIFFUSE\n"
                                        "mad r0, r0, SHADEKIT_MATERIAL_DIFFUSE, c130\n"
                                        "mov oD0, r0\n"
                                        "mov oT0, c200\n";
  const ToolRun assembled = Run("shader-assembler", {PathOf("reads.vsa"), PathOf("reads.vso")});
  ASSERT_EQ(assembled.status, 0) << assembled.err;
  const ToolRun run = Run("asset-info", {PathOf("reads.vso")});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json expected = {
      {"library",
       {{{"registers", "c0-c3"}, {"name", "SHADEKIT_WORLD_VIEW_PROJECTION"}},
        {{"registers", "c21"}, {"name", "SHADEKIT_MATERIAL_DIFFUSE"}},
        {{"registers", "c35"}, {"name", "SHADEKIT_LIGHT0_DIFFUSE"}}}},
      {"program", {"c130", "c200"}},
      {"defined", {"c96"}}};
  EXPECT_EQ(ParseOutput(run.out)["constants"], expected) << run.out;
}

// A compiled shader's constant table, each uniform by name with its registers.
TEST_F(ShaderToolsTest, AssetInfoListsAShadersConstantTable) {
  std::ofstream(PathOf("table.hlsl")) << "float4x4 transform : register(c4);\n"
                                         "float4 tint;\n"
                                         "sampler2D image : register(s2);\n"
                                         "float4 main(float4 uv : TEXCOORD0) : COLOR {\n"
                                         "  return mul(uv, transform) * tint * tex2D(image, uv.xy);\n"
                                         "}\n";
  const ToolRun compiled =
      Run("shader-compiler", {"-T", "ps_2_0", "-o", PathOf("table.pso"), PathOf("table.hlsl")});
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  const ToolRun run = Run("asset-info", {PathOf("table.pso")});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json table = ParseOutput(run.out)["constant_table"];
  ASSERT_TRUE(table.is_array()) << run.out;
  std::sort(table.begin(), table.end());
  nlohmann::json expected = {{{"registers", "c4-c7"}, {"name", "transform"}},
                             {{"registers", "c0"}, {"name", "tint"}},
                             {{"registers", "s2"}, {"name", "image"}}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table, expected) << run.out;
}

// Names in a model are code page 932 unless it says otherwise: they print
// as their characters, in the code page the model declares.
TEST_F(ShaderToolsTest, AssetInfoPrintsAModelsNamesAsTheirCharacters) {
  struct Case {
    const char* header;
    const char* written;  // 白 in the model's code page
  };
  const Case cases[] = {{"Format Text Ver 1.0\r\n", "\x94\x92"},
                        {"Format Text Ver 1.1\r\nCodePage utf8\r\n", "\xE7\x99\xBD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string written = c.written;
    std::ofstream(PathOf("names.mqo"), std::ios::binary)
        << "Metasequoia Document\r\n"
        << c.header << "Material 1 {\r\n\t\"" << written << "\" col(1 1 1 1) tex(\"" << written
        << ".png\")\r\n}\r\n"
        << "Object \"o\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
           "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";
    const ToolRun run = Run("asset-info", {PathOf("names.mqo")});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json images = ParseOutput(run.out)["material_images"];
    ASSERT_EQ(images.size(), 1u) << run.out;
    EXPECT_EQ(images[0]["material"], "\xE7\x99\xBD");  // 白
    EXPECT_EQ(images[0]["images"][0]["name"], "\xE7\x99\xBD.png");
  }
}

TEST_F(ShaderToolsTest, AssetInfoSniffsAShaderWithoutExtension) {
  const std::string built = AssembleAsset("NormalMesh_DirPointLightPS.psa", "lighting.pso");
  // A quote and a byte that is not UTF-8 in the name must still give JSON.
  const std::string path = PathOf(
      "quote\"and\xff"
      "byte");
  fs::copy_file(built, path);
  const ToolRun run = Run("asset-info", {path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"type\":\"shader\",\"kind\":\"pixel\",\"version\":\"ps_2_0\""),
            std::string::npos)
      << run.out;
  const nlohmann::json output = ParseOutput(run.out);
  ASSERT_TRUE(output.is_object()) << run.out;
  EXPECT_EQ(output["file"], PathOf("quote\"and\xEF\xBF\xBD"
                                   "byte"));
}

TEST_F(ShaderToolsTest, AssetInfoDescribesAModel) {
  const std::string path = kFixtures + "two_objects.mqo";
  const ToolRun run = Run("asset-info", {path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The hidden object counts as written but adds nothing to the mesh or the bounds.
  const nlohmann::json expected = {
      {"file", path},
      {"type", "model"},
      {"objects", 2},
      {"visible_objects", 1},
      {"materials", 1},
      {"vertices", 7},
      {"faces", 4},
      {"triangles", 4},
      {"lines", 1},
      {"drawn_triangles", 3},
      {"bounds", {{"min", {-1, -2, -3}}, {"max", {1, 2, 3}}}},
      {"material_images", {{{"material", "plain"}, {"images", nlohmann::json::array()}}}},
  };
  EXPECT_EQ(ParseOutput(run.out), expected) << run.out;
}

// The textured corpus: each image found as the corpus README describes, the
// missing one listed with its cause, and the model still described (exit 0).
TEST_F(ShaderToolsTest, AssetInfoListsTheImagesOfEveryTexturedCorpusModel) {
  const fs::path corpus = fs::path(CORPUS_DIR) / "textured";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no textured corpus at " << corpus;
  const std::string folder = corpus.string() + "/";
  const struct {
    const char* model;
    std::vector<std::string> images;  // what each listed image must read as
  } cases[] = {
      {"lsbattle-Golem.mqo",
       {"\"name\":\"G.png\",\"file\":\"" + folder +
        "G.png\",\"width\":128,\"height\":128,\"channels\":4,\"error\":null"}},
      {"lsbattle-Phoenix.mqo",
       {"\"name\":\"asi.jpg\",\"file\":\"" + folder + "asi.jpg\"",
        "\"file\":\"" + folder + "dou.png\"", "\"file\":\"" + folder + "hane.png\""}},
      {"lsbattle-allosaurus.mqo",
       {"\"role\":\"tex\",\"name\":\"aro.png\",\"file\":\"" + folder +
            "aro.png\",\"width\":512,\"height\":512",
        "\"role\":\"bump\",\"name\":\"aro.png\",\"file\":\"" + folder + "aro.png\""}},
      {"lsbattle-cube.mqo", {"check.png\",\"file\":\"" + folder + "check.png\",\"width\":200"}},
      {"lsbattle-medaka.mqo", {"\"file\":\"" + folder + "medaka.jpg\""}},
      {"vastspace-defender.mqo",
       {"\"file\":\"" + folder + "steel.png\",\"width\":1024,\"height\":1024,\"channels\":4",
        "\"file\":\"" + folder + "engine.bmp\"", "\"file\":\"" + folder + "defender_barrel.png\"",
        "\"file\":\"" + folder + "defender_magazine.png\"",
        "\"name\":\"steelface.bmp\",\"file\":null,\"width\":0,\"height\":0,\"channels\":0,"
        "\"error\":\"not found (looked for " +
            folder + "steelface.bmp)\""}},
      {"vastspace-destroyer.mqo",
       {"\"role\":\"aplane\",\"name\":\"gradients.png\",\"file\":\"" + folder + "gradients.png\"",
        "\"file\":\"" + folder + "bridge.bmp\"", "\"file\":\"" + folder + "engine2.bmp\""}},
      {"vastspace-type90.mqo", {"\"file\":\"" + folder + "camo.png\""}},
  };
  for (const auto& model : cases) {
    const ToolRun run = Run("asset-info", {folder + model.model});
    ASSERT_EQ(run.status, 0) << model.model << ": " << run.err;
    EXPECT_EQ(run.err, "") << model.model;
    for (const std::string& image : model.images) {
      EXPECT_NE(run.out.find(image), std::string::npos) << model.model << "\n"
                                                        << run.out << "\n"
                                                        << image;
    }
    std::size_t listed = 0;
    for (std::size_t at = run.out.find("\"role\":"); at != std::string::npos;
         at = run.out.find("\"role\":", at + 1)) {
      ++listed;
    }
    EXPECT_EQ(listed, model.images.size()) << model.model;
  }
}

// Models made by other people: the tool reports what the library makes of each.
TEST_F(ShaderToolsTest, AssetInfoDescribesEveryCorpusModel) {
  const fs::path corpus = fs::path(CORPUS_DIR) / "mqo";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no model corpus at " << corpus;
  int described = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".mqo") continue;
    const std::string path = entry.path().string();
    shadekit::Model model;
    std::string error;
    ASSERT_TRUE(shadekit::LoadModelFile(path, &model, &error)) << error;
    const ToolRun run = Run("asset-info", {path});
    ASSERT_EQ(run.status, 0) << path << ": " << run.err;
    const shadekit::ModelCounts& counts = model.counts;
    const std::string expected = "\"objects\":" + std::to_string(counts.objects) +
                                 ",\"visible_objects\":" + std::to_string(counts.visibleObjects) +
                                 ",\"materials\":" + std::to_string(counts.materials) +
                                 ",\"vertices\":" + std::to_string(counts.vertices) +
                                 ",\"faces\":" + std::to_string(counts.faces) +
                                 ",\"triangles\":" + std::to_string(counts.triangles) +
                                 ",\"lines\":" + std::to_string(counts.lines) +
                                 ",\"drawn_triangles\":" + std::to_string(counts.drawnTriangles) +
                                 ",\"bounds\":";
    EXPECT_NE(run.out.find(expected), std::string::npos) << path << "\n"
                                                         << run.out << "\n"
                                                         << expected;
    ++described;
  }
  EXPECT_GE(described, 10);
}

TEST_F(ShaderToolsTest, AssetInfoRefusalsPrintTheLoadersLine) {
  const std::string pixel = AssembleAsset("NormalMesh_DirPointLightPS.psa", "lighting.pso");
  fs::copy_file(pixel, PathOf("pixel.vso"));
  std::ofstream(PathOf("notes.txt")) << "neither\n";
  // What the library refuses on load although MojoShader assembles it: a
  // rep never closed, and a def of NaN (the assembler reads no NaN, so the
  // bytes are patched).
  const auto assemble = [](const char* source) {
    const MOJOSHADER_parseData* data =
        MOJOSHADER_assemble("case", source, static_cast<unsigned>(std::strlen(source)), nullptr, 0,
                            nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string bytes(data->output, static_cast<std::size_t>(data->output_len));
    MOJOSHADER_freeParseData(data);
    return bytes;
  };
  std::ofstream(PathOf("open_rep.vso"), std::ios::binary)
      << assemble("vs_2_0\ndefi i0, 2, 0, 0, 0\ndcl_position v0\nrep i0\nmov oPos, v0\n");
  std::string nan = assemble("vs_2_0\ndef c0, 1, 2, 3, 4\nmov oPos, c0\n");
  nan.replace(nan.find(std::string("\x00\x00\x00\x40", 4)), 4, "\x00\x00\xC0\x7F", 4);
  std::ofstream(PathOf("nan.vso"), std::ios::binary) << nan;

  const struct {
    std::string path;
    std::string errorStart;  // the loader's own cause may follow
  } cases[] = {
      {PathOf("pixel.vso"),
       "LoadVertexShader: " + PathOf("pixel.vso") + ": expected a vertex shader, found ps_2_0\n"},
      {PathOf("missing.pso"),
       "LoadPixelShader: " + PathOf("missing.pso") + ": cannot open: No such file or directory\n"},
      {kFixtures + "truncated.mqo", "LoadModel: " + kFixtures + "truncated.mqo:"},
      {PathOf("notes.txt"), "asset-info: " + PathOf("notes.txt") +
                                ": neither a Metasequoia model nor Direct3D 9 shader bytecode\n"},
      {PathOf("nothing"),
       "asset-info: " + PathOf("nothing") + ": cannot open: No such file or directory\n"},
      {PathOf("open_rep.vso"),
       "LoadVertexShader: " + PathOf("open_rep.vso") + ": a rep block is never ended\n"},
      {PathOf("nan.vso"),
       "LoadVertexShader: " + PathOf("nan.vso") + ": instruction 0 (def): c0 is defined as NaN"},
  };
  for (const auto& test : cases) {
    const ToolRun run = Run("asset-info", {test.path});
    EXPECT_EQ(run.status, 1) << test.path;
    EXPECT_EQ(run.out, "") << test.path;
    EXPECT_EQ(run.err.substr(0, test.errorStart.size()), test.errorStart);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

}  // namespace
