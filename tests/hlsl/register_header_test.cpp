// shadekit.hlsli against the library's register table: a shader that reads
// every name the header declares for a stage compiles (to the bytes
// MojoShader's assembler makes of its listing), and its constant table puts
// each at the register the library fills.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hlsl_compiler.h"
#include "mojoshader_reference.h"
#include "shader/shader_registers.h"

namespace {

using shadekit::ShaderKind;

TEST(RegisterHeader, EveryLibraryRegisterIsDeclaredWhereTheLibraryFillsIt) {
  for (const ShaderKind kind : {ShaderKind::Vertex, ShaderKind::Pixel}) {
    const bool vertex = kind == ShaderKind::Vertex;
    const auto names = shadekit::registers::RegisterNames(kind);
    // Matrices through mul, the rest added, so that every one is read.
    std::string source = vertex ? "" : "#define SHADEKIT_PIXEL_SHADER\n";
    source += "#include <shadekit.hlsli>\n";
    source += vertex ? "float4 main(float4 p : POSITION) : POSITION {\n  float4 r = p;\n"
                     : "float4 main(float4 p : TEXCOORD0) : COLOR {\n  float4 r = p;\n";
    for (const auto& [name, number] : names) {
      const bool matrix = vertex && name.find("LIGHT") == std::string::npos &&
                          name.find("CAMERA") == std::string::npos &&
                          name.find("MATERIAL") == std::string::npos &&
                          name.find("GLOBAL") == std::string::npos;
      source += matrix ? "  r += mul(p, " + name + ");\n" : "  r += " + name + ";\n";
    }
    if (!vertex) source += "  r += tex2D(SHADEKIT_TEXTURE, p.xy) + tex2D(SHADEKIT_BUMP_TEXTURE, p.zw);\n";
    source += "  return r;\n}\n";

    shadekit::hlsl::Options options;
    options.profile = vertex ? "vs_3_0" : "ps_3_0";
    options.includeDirs = {HEADER_DIR};
    const auto result = shadekit::hlsl::CompileSource("registers.hlsl", source, options);
    ASSERT_TRUE(result.ok) << options.profile << ": "
                           << (result.diagnostics.empty()
                                   ? std::string("no message")
                                   : shadekit::hlsl::FormatDiagnostic(result.diagnostics[0]));
    mojoshader_reference::ExpectTheAssemblersBytes(result.listing, result.bytecode);
    mojoshader_reference::ExpectTheTableMojoShaderReads(result.bytecode);
    std::map<std::string, shadekit::hlsl::Constant> table;
    for (const auto& constant : result.constants) table[constant.name] = constant;
    for (const auto& [name, number] : names) {
      ASSERT_TRUE(table.count(name)) << options.profile << ": " << name << " is not declared";
      EXPECT_EQ(table[name].registerSet, 'c') << name;
      EXPECT_EQ(table[name].registerIndex, number) << options.profile << ": " << name;
    }
    if (!vertex) {
      EXPECT_EQ(table["SHADEKIT_TEXTURE"].registerSet, 's');
      EXPECT_EQ(table["SHADEKIT_TEXTURE"].registerIndex, 0);
      EXPECT_EQ(table["SHADEKIT_BUMP_TEXTURE"].registerIndex, 1);
    }
  }
}

}  // namespace
