// Half floats as screens store them, and the GLSL adaptation that makes GL
// sample and rasterise as Direct3D 9 does.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "image/screen_pixels.h"
#include "shader/shader_bytecode.h"

namespace {

using shadekit::FloatToHalf;
using shadekit::HalfToFloat;

TEST(HalfFloats, EveryHalfComesBackFromItsFloat) {
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float value = HalfToFloat(half);
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(value)))) << bits;
    } else {
      EXPECT_EQ(FloatToHalf(value), half) << bits;
    }
  }
}

TEST(HalfFloats, RoundToNearestEvenAndSaturateToInfinity) {
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.5f, 0xC100},
      {65504.0f, 0x7BFF},               // the largest half
      {65520.0f, 0x7C00},               // half way past it: infinity
      {1.0f + 1.0f / 2048, 0x3C00},     // half way between 1 and the next half: to even
      {1.0f + 3.0f / 2048, 0x3C02},     // half way above an odd one: up to even
      {std::ldexp(1.0f, -24), 0x0001},  // the smallest subnormal
      {std::ldexp(1.0f, -26), 0x0000},  // below half of it
      {-0.0f, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
}

TEST(GlslAdaptation, FlipsTextureReadsAndMovesVposToWholePixels) {
  const std::string pixel =
      "#version 120\n#define texture2DLod(a,b,c) texture2D(a,b)\nuniform sampler2D ps_s0;\n"
      "uniform vec2 vposFlip;\nvoid main()\n{\n"
      "vec4 ps_vPos = vec4(gl_FragCoord.x, (gl_FragCoord.y * vposFlip.x) + vposFlip.y, "
      "gl_FragCoord.z, gl_FragCoord.w);\n"
      "\tgl_FragColor = texture2D(ps_s0, ps_vPos.xy) + texture2DProj(ps_s0, ps_vPos);\n}\n";
  const std::string adapted = shadekit::AdaptGlslToBottomUpTextures(pixel);
  EXPECT_EQ(adapted.find("#version 120\n#define texture2DLod(a,b,c) shadekit_texture2D(a,b)\n"
                         "vec4 shadekit_texture2D(sampler2D s, vec2 c)"),
            0u)
      << adapted;
  EXPECT_NE(adapted.find("= shadekit_texture2D(ps_s0, ps_vPos.xy) + shadekit_texture2DProj("),
            std::string::npos)
      << adapted;
  EXPECT_NE(adapted.find("vec4(gl_FragCoord.x - 0.5, (gl_FragCoord.y * vposFlip.x) + vposFlip.y "
                         "- 0.5,"),
            std::string::npos)
      << adapted;
  EXPECT_EQ(adapted.find("shadekit_pixelOffset"), std::string::npos) << "a pixel shader";
}

// MojoShader's preamble makes them GL's calls where the lod extension is
// there, and macros over texture2D where not: flipped once either way.
TEST(GlslAdaptation, FlipsLodAndGradientReadsOfPixelShadersWithOrWithoutTheLodExtension) {
  const std::string pixel =
      "#version 120\n#if GL_ARB_shader_texture_lod\n#extension GL_ARB_shader_texture_lod : enable\n"
      "#else\n#define texture2DGrad(a,b,c,d) texture2D(a,b)\n#define texture2DLod(a,b,c) texture2D(a,b)\n"
      "#endif\nuniform sampler2D ps_s0;\nvoid main()\n{\n"
      "\tgl_FragColor = texture2DLod(ps_s0, vec2(0.5), 0.0) + texture2DGrad(ps_s0, vec2(0.5), vec2(1.0), vec2(1.0));\n}\n";
  const std::string adapted = shadekit::AdaptGlslToBottomUpTextures(pixel);
  EXPECT_NE(adapted.find("#define texture2DGrad(a,b,c,d) shadekit_texture2D(a,b)\n"
                         "#define texture2DLod(a,b,c) shadekit_texture2D(a,b)\n#endif\n"),
            std::string::npos)
      << adapted;
  EXPECT_NE(adapted.find("= shadekit_texture2DLod(ps_s0, vec2(0.5), 0.0) + shadekit_texture2DGrad("),
            std::string::npos)
      << adapted;
  for (const char* twin : {"{ return texture2DLod(s, vec2(c.x, 1.0 - c.y), l); }\n#else\n"
                           "#define shadekit_texture2DLod texture2DLod\n#endif\n",
                           "{ return texture2DGrad(s, vec2(c.x, 1.0 - c.y), vec2(dx.x, -dx.y), "
                           "vec2(dy.x, -dy.y)); }\n#else\n#define shadekit_texture2DGrad texture2DGrad\n"}) {
    EXPECT_NE(adapted.find(twin), std::string::npos) << adapted;
  }
}

TEST(GlslAdaptation, MovesVertexPositionsByTheDriversOffsetAtTheEndOfMain) {
  const std::string vertex =
      "#version 120\nattribute vec4 vs_v0;\nvoid main()\n{\n\tif (true) { gl_Position = vs_v0; }\n"
      "}\nvoid later() {}\n";
  const std::string adapted = shadekit::AdaptGlslToBottomUpTextures(vertex);
  EXPECT_EQ(adapted,
            "#version 120\nattribute vec4 vs_v0;\nuniform vec2 shadekit_pixelOffset;\nvoid main()\n"
            "{\n\tif (true) { gl_Position = vs_v0; }\n"
            "\tgl_Position.xy += shadekit_pixelOffset * gl_Position.w;\n}\nvoid later() {}\n");
}

}  // namespace
