#include "feature_cases.h"

#include <cmath>
#include <sstream>

namespace feature_cases {
namespace {

constexpr const char* kPixel = "ps_2_0 ps_2_b ps_3_0";

// The tolerances of the cases that are not exact. Float arithmetic is: every
// other case gives its value to the last bit on the CPU, on OpenGL and on
// Direct3D 9.
// A dot product's sum, in the order the device adds (one rounding apart).
constexpr float kSumOrder = 1e-6f;
// exp2, log2, pow, rsq and the compiler's sin, cos and tan from sincos and
// frc: the devices' approximations (6.6e-7 off at sin(12) measured).
constexpr float kTranscendental = 1e-6f;
// atan2, acos, asin and atan as polynomials of the compiler's (4.6e-5 off at
// acos(0.5) measured).
constexpr float kInverseTrigonometry = 1e-4f;

const Case kCases[] = {
    {"swizzles_and_masks", kPixel, "float4 r = 0; r.yx = a.xy; r.zw = b.wz; r.x += r.y * 2; return r;",
     {-0.25f + 1.0f, 0.5f, 4, -1.5f}},
    {"arithmetic", kPixel, "return a * b + a / b.w - 3;",
     {0.5f * 0.3f + 0.5f / 4 - 3, -0.25f * 0.7f - 0.25f / 4 - 3, 2 * -1.5f + 2.0f / 4 - 3, 4 + 0.25f - 3}},
    {"dot_length_normalize", kPixel,
     "return float4(dot(a.xyz, b.xyz), length(a.xyz), normalize(b.xyz).x, distance(a.xy, b.xy));",
     {0.15f - 0.175f - 3, std::sqrt(0.25f + 0.0625f + 4), 0.3f / std::sqrt(0.09f + 0.49f + 2.25f),
      std::sqrt(0.04f + 0.9025f)}, kSumOrder},
    {"saturate_clamp_lerp_max", kPixel,
     "return float4(saturate(a.z), clamp(b.z, -1, 1), lerp(a.x, b.x, 0.25), max(a.y, b.y));",
     {1, -1, 0.5f + 0.25f * (0.3f - 0.5f), 0.7f}},
    {"comparisons_and_ternary", kPixel,
     "return float4(a.x > b.x ? 1 : 2, a.y <= b.y, all(a == a) ? 3 : 4, (a.w != 1) ? 5 : 6);",
     {1, 1, 3, 6}},
    {"if_else_on_inputs", kPixel,
     "float r; if (a.x > 0) r = b.x; else r = b.y; if (b.z < 0) { r += 10; } return float4(r, 0, 0, 1);",
     {10.3f, 0, 0, 1}},
    {"for_with_continue_and_break", kPixel,
     "float s = 0; [unroll] for (int i = 0; i < 10; i++) { if (i == 2) continue; if (i > 4) break; s += i * a.x; } return s;",
     {4, 4, 4, 4}},
    {"break_on_a_value_known_at_run_time", kPixel,
     "float s = 0; for (int i = 0; i < 4; i++) { if (s > b.y) break; s += a.x; } return s;",
     {1, 1, 1, 1}},
    {"while_and_do", kPixel,
     "float i = 0, s = 0; while (i < 3) { s += i; i++; } do { s *= 2; } while (s < 10); return s;",
     {12, 12, 12, 12}},
    {"functions_overloads_out_inout_defaults", kPixel,
     "float f, acc = 1; split(a, f, acc); return float4(twice(a.x), twice(a.xy).y, f, acc);",
     {1, -0.75f, 5, 0.75f}, 0, {},
     "float twice(float x) { return x * 2; }\n"
     "float2 twice(float2 x) { return x * 3; }\n"
     "void split(float4 v, out float first, inout float acc, float scale = 10) { first = v.x * scale; acc += v.y; }\n"},
    {"return_inside_if", kPixel, "return float4(sgn(a.x), sgn(a.y), sgn(b.z), 0);", {1, -1, -1, 0},
     0, {}, "float sgn(float x) { if (x > 0) return 1; return -1; }\n"},
    {"matrices_by_packing", kPixel,
     "return float4(mul(a.xy, m), mul(m, a.xy)) + float4(m._m01, m[1].x, m._22, 0) * 100;",
     {-0.25f + 200, 0 + 300, 0 + 400, 0.5f}, 0, {{"m", {{1, 3, 0, 0}, {2, 4, 0, 0}}}},
     "float2x2 m;\n"},
    {"row_major_matrix", kPixel, "return float4(mul(a.xy, m), 0, 0);", {-0.25f, 0, 0, 0}, 0,
     {{"m", {{1, 2, 0, 0}, {3, 4, 0, 0}}}}, "row_major float2x2 m;\n"},
    {"structs_and_static_arrays", kPixel,
     "S s; s.w = k[1].y; s.v = a.zw * k[0].x; return float4(s.v, s.w, k[1].x);", {4, 2, 5, 4}, 0,
     {}, "struct S { float2 v; float w; };\nstatic const float2 k[2] = { {2, 0}, float2(4, 5) };\n"},
    {"integers_truncate", kPixel,
     "int i = (int)(a.z * 3.7); int j = -7 / 2; int n = (int)b.z % 2; return float4(i, j, n, 7 % 3);",
     {7, -3, -1, 1}},
    {"rounding", kPixel, "return float4(floor(b.z), ceil(b.z), frac(b.z), round(a.x + 0.2));",
     {-2, -1, 0.5f, 1}},
    {"sign_step_smoothstep", kPixel,
     "return float4(sign(b.z), step(0.5, a.x), smoothstep(0, 1, b.x), abs(b.z));",
     {-1, 1, 0.3f * 0.3f * (3 - 0.6f), 1.5f}, 0},
    {"exp_log_pow_sqrt", kPixel, "return float4(exp2(a.z), log2(b.w), pow(b.w, 0.5), rsqrt(b.w));",
     {4, 2, 2, 0.5f}, kTranscendental},
    {"sin_cos_tan", kPixel, "return float4(sin(a.x), cos(b.z), tan(a.y), sin(b.w * 3));",
     {std::sin(0.5f), std::cos(-1.5f), std::tan(-0.25f), std::sin(12.0f)}, kTranscendental},
    {"inverse_trigonometry", kPixel, "return float4(atan2(a.y, a.x), acos(a.x), asin(b.x), atan(b.z));",
     {std::atan2(-0.25f, 0.5f), std::acos(0.5f), std::asin(0.3f), std::atan(-1.5f)}, kInverseTrigonometry},
    {"cross_and_reflect", kPixel, "return float4(cross(a.xyz, b.xyz), reflect(a.xyz, float3(0, 1, 0)).y);",
     {-0.25f * -1.5f - 2 * 0.7f, 2 * 0.3f - 0.5f * -1.5f, 0.5f * 0.7f - -0.25f * 0.3f, 0.25f}, 0},
    // a.y = -0.25 wraps into the texel centred on v = 0.7.
    {"texture", kPixel, "return tex2D(s, a.xy) + tex2D(s, b.xy).z;",
     {0.5f + 0.3f * 0.7f, 0.7f + 0.3f * 0.7f, 0.5f * 0.7f + 0.3f * 0.7f, 1 + 0.3f * 0.7f}, 0, {},
     "sampler2D s;\n"},
    // Values put together from parts: a masked result over the value it
    // completes, masked writes around reads of their source, and a product
    // that two sums read (fused into both) or that is read as it is too.
    // a.xy samples the texel at (0.5, 0.7), b.xy the one at (0.3, 0.7).
    {"masked_sum_over_the_value_it_reads", kPixel,
     "float4 c = tex2D(s, a.xy); c.rgb += tex2D(s, b.xy).rgb * a.w; return c;",
     {0.5f + 0.3f, 0.7f + 0.7f, 0.5f * 0.7f + 0.3f * 0.7f, 1}, kSumOrder, {}, "sampler2D s;\n"},
    {"masked_writes_before_later_reads_of_their_source", kPixel,
     "float4 c = tex2D(s, a.xy); float4 r = c; r.xy = c.zw * 2; r.z = c.x + 1; return r;",
     {0.5f * 0.7f * 2, 2, 1.5f, 1}, 0, {}, "sampler2D s;\n"},
    {"masked_writes_after_a_read_of_their_source", kPixel,
     "float4 c = tex2D(s, a.xy); float4 r = c; r.z = c.x + 1; r.xy = c.zw * 2; return r;",
     {0.5f * 0.7f * 2, 2, 1.5f, 1}, 0, {}, "sampler2D s;\n"},
    // a.xy + d samples the texel at (0.1, 0.1), a.xy - d the one at (0.9, 0.3).
    {"one_product_in_two_sums", kPixel,
     "float2 d = 2 * u.xy; return tex2D(s, a.xy + d) + tex2D(s, a.xy - d);",
     {0.1f + 0.9f, 0.1f + 0.3f, 0.1f * 0.1f + 0.9f * 0.3f, 2}, kSumOrder,
     {{"u", {{0.3f, 0.7f, 0, 0}}}}, "sampler2D s; float4 u;\n"},
    {"one_product_in_two_sums_and_read_as_it_is", kPixel,
     "float2 d = 2 * u.xy; return tex2D(s, a.xy + d) + tex2D(s, a.xy - d) + float4(d, 0, 0);",
     {0.1f + 0.9f + 0.6f, 0.1f + 0.3f + 1.4f, 0.1f * 0.1f + 0.9f * 0.3f, 2}, kSumOrder,
     {{"u", {{0.3f, 0.7f, 0, 0}}}}, "sampler2D s; float4 u;\n"},
    {"uniforms", kPixel, "return u * 2 + w;", {3, 5, 7, 9}, 0,
     {{"u", {{1, 2, 3, 4}}}, {"w", {{1, 1, 1, 1}}}}, "float4 u; float4 w : register(c5);\n"},
    {"switch_with_fall_through", kPixel,
     "int k = (int)b.w; float r = 0; switch (k) { case 3: r = 1; break; case 4: r = 2; case 5: r += 3; break; default: r = 9; } return r;",
     {5, 5, 5, 5}},
    {"compound_assignment_and_increments", kPixel,
     "float x = a.z; x *= 3; x -= 1; x /= 2; float y = x++; float z = --x; return float4(x, y, z, x > 2);",
     {2.5f, 2.5f, 2.5f, 1}},
    {"preprocessor", kPixel,
     "#define MUL(x, y) ((x) * (y))\n#if defined(MUL) && MUL(2, 3) == 6\nreturn MUL(a, 2);\n#elif 1\n#error wrong branch\n#else\nreturn 0;\n#endif\n",
     {1, -0.5f, 4, 2}},
    {"exp_log_log10", kPixel, "return float4(exp(a.x), log(b.w), log10(b.w * 25), exp(-a.w));",
     {std::exp(0.5f), std::log(4.0f), 2, std::exp(-1.0f)}, kTranscendental},
    {"hyperbolic", kPixel, "return float4(sinh(a.x), cosh(a.y), tanh(b.x), tanh(b.z));",
     {std::sinh(0.5f), std::cosh(-0.25f), std::tanh(0.3f), std::tanh(-1.5f)}, kTranscendental},
    {"sincos_out_parameters", kPixel, "float s, c; sincos(b.z, s, c); return float4(s, c, s * s + c * c, 0);",
     {std::sin(-1.5f), std::cos(-1.5f), 1, 0}, kTranscendental},
    // fmod keeps the sign of x; 4 is 0.5 * 2^3.
    {"fmod_modf_trunc_frexp", kPixel,
     "float ip, e; float f = modf(b.w + 0.25, ip); float m = frexp(b.w, e);\n"
     "return float4(fmod(b.z, 1), trunc(b.z), f + ip * 10, m * 10 + e);",
     {-0.5f, -1, 40.25f, 8}},
    // lit(n.l, n.h, m) is (1, n.l, (n.h)^m, 1) for both positive; faceforward
    // keeps n where i faces against ng.
    {"lit_and_faceforward", kPixel,
     "return lit(a.x, b.y, b.w) + float4(0, 0, 0, faceforward(a.xyz, b.xyz, float3(0, 0, 1)).z);",
     {1, 0.5f, std::pow(0.7f, 4.0f), 3}, kTranscendental},
    // Column major: m is ((1, 2), (3, 4)).
    {"determinant_and_transpose", kPixel, "return float4(determinant(m), transpose(m)[0].y, mul(transpose(m), a.xy));",
     {-2, 3, -0.25f, 0}, 0, {{"m", {{1, 3, 0, 0}, {2, 4, 0, 0}}}}, "float2x2 m;\n"},
    // (1, 1.4) / 2 and b.xy fall on texel centres.
    {"texture_projected_and_biased", kPixel,
     "return tex2Dproj(s, float4(a.x, b.y, 0, 1) * 2) + tex2Dbias(s, float4(b.xy, 0, 0)).y;",
     {0.5f + 0.7f, 0.7f + 0.7f, 0.5f * 0.7f + 0.7f, 1.7f}, 0, {}, "sampler2D s;\n"},
    {"texture_lod_and_gradients", "ps_3_0",
     "return tex2Dlod(s, float4(a.xy, 0, 0)) + tex2Dgrad(s, b.xy, float2(0.1, 0), float2(0, 0.1)).y;",
     {0.5f + 0.7f, 0.7f + 0.7f, 0.5f * 0.7f + 0.7f, 1.7f}, 0, {}, "sampler2D s;\n"},
    // (0.25, 0.35, 0.15, 0.5) * 255.001953, truncated.
    {"d3dcolor_to_ubyte4", kPixel, "return D3DCOLORtoUBYTE4(float4(b.xy, a.xw) * 0.5);", {63, 89, 38, 127}},
    {"vertex_transform", "vs_2_0 vs_3_0", "return mul(a, m) + (b.x > 0 ? 1 : 2);", {2.5f + 1, 0.75f + 1, 2 + 1, 1 + 1},
     0, {{"m", {{1, 0, 0, 2}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}}}}, "float4x4 m;\n"},
    {"vertex_array_read_at_run_time", "vs_2_0 vs_3_0",
     "int i = (int)(b.w - 3); return palette[i] + palette[i + 1].x + mul(a, skin[i]).x;",
     {10 + 20 + 0.5f * 7, 11 + 20 + 0.5f * 7, 12 + 20 + 0.5f * 7, 13 + 20 + 0.5f * 7}, 0,
     {{"palette", {{0, 0, 0, 0}, {10, 11, 12, 13}, {20, 21, 22, 23}}},
      {"skin", {{1, 1, 1, 1}, {1, 1, 1, 1}, {7, 0, 0, 0}, {0, 0, 0, 0}}}},
     "float4 palette[3];\nfloat4x2 skin[2];\n"},
    {"vertex_saturate_and_compare", "vs_2_0 vs_3_0",
     "return float4(saturate(a.z), a.y < 0, max(b.z, -1), frac(b.z));", {1, 1, -1, 0.5f}},
};

// The centre of the texel a coordinate falls in, wrapped into [0, 1).
float TexelCentre(float t) {
  const float wrapped = t - std::floor(t);
  return (std::floor(wrapped * kImageSize) + 0.5f) / kImageSize;
}

}  // namespace

std::span<const Case> Cases() { return kCases; }

std::vector<std::string> Profiles(const Case& c) {
  std::istringstream words(c.profiles);
  std::vector<std::string> profiles;
  for (std::string profile; words >> profile;) profiles.push_back(profile);
  return profiles;
}

Vec Sample(const Vec& uv) {
  const float u = TexelCentre(uv[0]), v = TexelCentre(uv[1]);
  return {u, v, u * v, 1};
}

std::vector<float> ImageTexels() {
  std::vector<float> texels;
  for (int j = 0; j < kImageSize; ++j) {
    for (int i = 0; i < kImageSize; ++i) {
      const float u = (static_cast<float>(i) + 0.5f) / kImageSize;
      const float v = (static_cast<float>(j) + 0.5f) / kImageSize;
      texels.insert(texels.end(), {u, v, u * v, 1});
    }
  }
  return texels;
}

}  // namespace feature_cases
