#include "hlsl_benchmarks.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hlsl_compiler.h"
#include "shader/shader_assembly.h"

namespace bench {
namespace {

constexpr int kRounds = 15;

std::string ReadAll(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The median time of a call, in milliseconds.
template <typename F>
double MedianMilliseconds(F call) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// About 2 000 lines: helper functions, each called once from the entry
// point with values known at compile time, and a little real work.
constexpr int kHelpers = 225;

std::string GeneratedShader() {
  std::string s = "float4 tint;\n";
  for (int f = 0; f < kHelpers; ++f) {
    const std::string n = std::to_string(f);
    s += "float4 helper" + n + "(float4 x) {\n"
         "  float4 y = x * " + std::to_string(f % 7 + 1) + ".5;\n"
         "  y.xy += x.zw;\n"
         "  [unroll] for (int i = 0; i < 2; i++) y = y * 0.5 + i;\n"
         "  if (y.x > 2) y.z = -y.z;\n"
         "  y = max(y, float4(0, 1, 2, 3));\n"
         "  return y;\n"
         "}\n";
  }
  s += "float4 main(float4 a : TEXCOORD0) : COLOR {\n  float4 sum = 0;\n";
  for (int f = 0; f < kHelpers; ++f) s += "  sum += helper" + std::to_string(f) + "(float4(1, 2, 3, 4));\n";
  s += "  return saturate(sum * tint + normalize(a));\n}\n";
  return s;
}

}  // namespace

void AddHlslRows(ResultsTable* table) {
  // The demo's shaders as the build compiles them (on the register header),
  // against the assembly they were written in by hand.
  const std::string assets = SHADEKIT_SOURCE_DIR "/assets/";
  const std::string handWritten = SHADEKIT_SOURCE_DIR "/tests/fixtures/hand_written/";
  const struct {
    const char* stage;
    const char* source;
    const char* profile;
    const char* assembly;
  } shaders[] = {
      {"vertex", "NormalMesh_DirPointLightVS.hlsl", "vs_2_0", "NormalMesh_DirPointLightVS.vsa"},
      {"pixel", "NormalMesh_DirPointLightPS.hlsl", "ps_2_0", "NormalMesh_DirPointLightPS.psa"}};
  for (const auto& s : shaders) {
    shadekit::hlsl::Options options;
    options.profile = s.profile;
    options.includeDirs = {SHADEKIT_SOURCE_DIR "/platform/include"};
    const std::string assembly = ReadAll(handWritten + s.assembly);
    shadekit::hlsl::Result result;
    // Read from disk each time, #include and all, as the build's compiles do.
    const double compile = MedianMilliseconds(
        [&] { result = shadekit::hlsl::CompileFile(assets + s.source, options); });
    const double assemble = MedianMilliseconds([&] {
      std::vector<std::uint8_t> bytes;
      std::vector<shadekit::AssemblyError> errors;
      shadekit::AssembleShader(s.assembly, assembly, &bytes, &errors);
    });
    table->Add({std::string("demo ") + s.stage + " shader HLSL compile / hand-written assembly assemble (ms)",
                FormatNumber(compile, 3), FormatNumber(assemble, 3), FormatRatio(compile, assemble),
                "< 5 ms", result.ok && compile < 5.0});
    const int handWrittenSlots = shadekit::hlsl::CountInstructionSlots(assembly);
    table->Add({std::string("demo ") + s.stage + " shader instruction slots, HLSL / hand-written",
                result.ok ? std::to_string(result.instructionSlots) : "n/a",
                std::to_string(handWrittenSlots),
                FormatRatio(result.instructionSlots, handWrittenSlots), "ratio ≤ 1.0",
                result.ok && result.instructionSlots <= handWrittenSlots});
  }
  const std::string generated = GeneratedShader();
  const auto lines = std::count(generated.begin(), generated.end(), '\n');
  shadekit::hlsl::Options options;
  options.profile = "ps_3_0";
  shadekit::hlsl::Result result;
  const double compile =
      MedianMilliseconds([&] { result = shadekit::hlsl::CompileSource("generated.hlsl", generated, options); });
  table->Add({"generated " + std::to_string(lines) + "-line shader HLSL compile (ms)", FormatNumber(compile, 1),
              "", "", "< 200 ms", result.ok && compile < 200.0});
}

}  // namespace bench
