/*
 * Compiles the shaders the drawing checks load and leaves their bytecode and register lists in one
 * folder. CompileAll takes the table's cases, then the show shader, then the model pairs; each
 * result passes through Write, and the first failure ends the run. The file names are built from
 * the same names and ShaderFile that the drawing side loads by, so both sides must change
 * together.
 */
#include "feature_shaders.h"

#include <fstream>

#include "feature_drawing.h"
#include "hlsl_compiler.h"

namespace feature_shaders {
namespace {

using shadekit::hlsl::Options;
using shadekit::hlsl::Result;

// Hands the interpolated value on untouched; a vertex case gives the same value at every corner,
// so each pixel shows it.
constexpr const char* kShowSource = "float4 main(float4 value : TEXCOORD0) : COLOR { return value; }\n";

// The sphere's coordinates run from 0 to 1, so scaling by 3 and 2 repeats the checker and relies
// on the wrap addressing set at s2. The 3x3 cast keeps the world matrix's translation out of the
// normal.
constexpr const char* kTexturedVertexSource =
    "#include \"shadekit.hlsli\"\n"
    "struct VertexOut {\n"
    "  float4 position : POSITION;\n"
    "  float2 uv : TEXCOORD0;\n"
    "  float3 normal : TEXCOORD1;\n"
    "};\n"
    "VertexOut main(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {\n"
    "  VertexOut o;\n"
    "  o.position = mul(position, SHADEKIT_WORLD_VIEW_PROJECTION);\n"
    "  o.uv = uv * float2(3, 2);\n"
    "  o.normal = mul(normal, (float3x3)SHADEKIT_WORLD);\n"
    "  return o;\n"
    "}\n";

// The 0.25 floor keeps the unlit side countable as covered: the checker's darkest red, 40/255,
// still gives about 0.039, above the 0.01 that DrawModelPairs tests for.
constexpr const char* kTexturedPixelSource =
    "#define SHADEKIT_PIXEL_SHADER\n"
    "#include \"shadekit.hlsli\"\n"
    "sampler2D pattern : register(s2);\n"
    "float4 main(float2 uv : TEXCOORD0, float3 normal : TEXCOORD1) : COLOR {\n"
    "  float light = saturate(dot(normalize(normal), -SHADEKIT_LIGHT0_DIRECTION.xyz));\n"
    "  return tex2D(pattern, uv) * (0.25 + 0.75 * light);\n"
    "}\n";

// Writes the bytecode and its register file; false with the first error.
bool Write(const std::string& folder, const std::string& name, const std::string& profile,
           const Result& result, std::string* error) {
  if (!result.ok) {
    *error = name + " " + profile + ": " +
             (result.diagnostics.empty() ? "not compiled"
                                         : shadekit::hlsl::FormatDiagnostic(result.diagnostics[0]));
    return false;
  }
  const std::string path = folder + "/" + feature_drawing::ShaderFile(name, profile);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(result.bytecode.data()),
             static_cast<std::streamsize>(result.bytecode.size()));
  std::ofstream registers(path + ".registers");
  // Only float constants are listed, one line with the first register even for an array;
  // SetUniforms uploads the rest from there. Samplers are bound by fixed number instead.
  for (const shadekit::hlsl::Constant& c : result.constants)
    if (c.registerSet == 'c') registers << c.name << ' ' << c.registerIndex << '\n';
  if (!registers) {
    *error = path + ": not written";
    return false;
  }
  return true;
}

Options For(const std::string& profile, const std::string& includeDir) {
  Options options;
  options.profile = profile;
  options.includeDirs = {includeDir};
  return options;
}

}  // namespace

// Wraps a case's body, which must do its own return, in an entry point for the profile's stage. In
// a vertex case the value leaves as TEXCOORD0 and the real position through the out parameter. The
// drawn... names share scope with the case's text, so a case must not reuse them.
std::string DrawnSource(const feature_cases::Case& c, const std::string& profile) {
  if (profile[0] == 'p') {
    return std::string(c.globals) + "float4 main(uniform float4 a, uniform float4 b) : COLOR {\n" +
           c.body + "\n}\n";
  }
  // Model draws fill c0-c127 (the matrices first, transposed a register a
  // row), so the case's own uniforms are laid out above them.
  return std::string("float4 drawnLibrary[128] : register(c0);\n") + c.globals +
         "float4 main(float4 drawnCorner : POSITION, uniform float4 a, uniform float4 b,\n"
         "            out float4 drawnPosition : POSITION) : TEXCOORD0 {\n"
         "  drawnPosition = float4(dot(drawnCorner, drawnLibrary[0]), dot(drawnCorner, drawnLibrary[1]),\n"
         "                         dot(drawnCorner, drawnLibrary[2]), dot(drawnCorner, drawnLibrary[3]));\n" +
         c.body + "\n}\n";
}

// Sets error only when it returns false; files written before the failure stay in the folder.
bool CompileAll(const std::string& folder, const std::string& demoShaders,
                const std::string& includeDir, std::string* error) {
  for (const feature_cases::Case& c : feature_cases::Cases()) {
    for (const std::string& profile : feature_cases::Profiles(c)) {
      const Result r = shadekit::hlsl::CompileSource(std::string(c.name) + ".hlsl", DrawnSource(c, profile),
                                                     For(profile, includeDir));
      if (!Write(folder, c.name, profile, r, error)) return false;
    }
  }
  // DrawCaseIn pairs vs_3_0 with ps_3_0 and other vertex profiles with ps_2_0, so both are needed.
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    const Result r = shadekit::hlsl::CompileSource("show.hlsl", kShowSource, For(profile, includeDir));
    if (!Write(folder, feature_drawing::kShowName, profile, r, error)) return false;
  }
  for (const feature_drawing::ModelPair& pair : feature_drawing::ModelPairs()) {
    const std::string name = pair.name;
    const bool lit = name == "lit";
    const Result vertex =
        lit ? shadekit::hlsl::CompileFile(demoShaders + "/NormalMesh_DirPointLightVS.hlsl", For(pair.vertexProfile, includeDir))
            : shadekit::hlsl::CompileSource("textured_vs.hlsl", kTexturedVertexSource,
                                            For(pair.vertexProfile, includeDir));
    const Result pixel =
        lit ? shadekit::hlsl::CompileFile(demoShaders + "/NormalMesh_DirPointLightPS.hlsl", For(pair.pixelProfile, includeDir))
            : shadekit::hlsl::CompileSource("textured_ps.hlsl", kTexturedPixelSource,
                                            For(pair.pixelProfile, includeDir));
    // Pairs share a name across shader models; the profile suffix keeps lit_vs.vs_2_0 and
    // lit_vs.vs_3_0 apart.
    if (!Write(folder, name + "_vs", pair.vertexProfile, vertex, error) ||
        !Write(folder, name + "_ps", pair.pixelProfile, pixel, error))
      return false;
  }
  return true;
}

}  // namespace feature_shaders
