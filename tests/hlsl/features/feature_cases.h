// The compiler's feature table: small shaders, one a feature, with the
// values worked out by hand that each must give for the inputs a and b. The
// compiler's tests run them from their listings on the CPU; the drawn checks
// compile them with a and b as uniforms and draw them on each backend.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace feature_cases {

using Vec = std::array<float, 4>;

// The inputs every case is worked out for.
inline constexpr Vec kA = {0.5f, -0.25f, 2.0f, 1.0f};
inline constexpr Vec kB = {0.3f, 0.7f, -1.5f, 4.0f};

struct Case {
  const char* name;
  const char* profiles;  // separated by spaces; all pixel or all vertex ones
  // The body of the entry point, which returns a float4 (COLOR of a pixel
  // shader, POSITION of a vertex shader) from float4 a and float4 b.
  const char* body;
  Vec expected;
  float tolerance = 0.0f;
  std::map<std::string, std::vector<Vec>> uniforms = {};  // by name, a register each
  const char* globals = "";
};

std::span<const Case> Cases();
std::vector<std::string> Profiles(const Case& c);

// The image the cases sample (sampler s0, point filtered, wrapped): kImageSize
// texels a side, texel (i, j) holding (u, v, u * v, 1) at its centre (u, v).
inline constexpr int kImageSize = 5;
Vec Sample(const Vec& uv);
std::vector<float> ImageTexels();  // RGBA floats, rows top first

}  // namespace feature_cases
