// Pixels of the screens a program draws into and of the images it makes:
// their formats, how each is read back as floats, the sampler and blend
// settings of the draws that use them, and where the quads of a full-screen
// pass and of 2D draws lie so that texels land on pixel centres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace shadekit {

// In the order of kScreenFormatRgba8... of the public header. In memory:
// Rgba8 four bytes r, g, b, a; Rgba16F four IEEE half floats; Rgba32F four
// floats; R32F one float.
enum class PixelFormat { Rgba8, Rgba16F, Rgba32F, R32F };
inline constexpr int kPixelFormatCount = 4;

std::size_t BytesPerPixel(PixelFormat format);
const char* PixelFormatName(PixelFormat format);

// IEEE 754 half precision, rounding to nearest even; infinities and NaN kept.
float HalfToFloat(std::uint16_t half);
std::uint16_t FloatToHalf(float value);

// Pixels in the format's layout to four floats each: 8-bit channels divided
// by 255, R32F as (r, 0, 0, 1).
void PixelsToFloatRgba(PixelFormat format, std::span<const std::uint8_t> pixels, float* rgba);

// Samplers of a pixel shader: s0-s15.
inline constexpr int kSamplerCount = 16;

enum class TextureFilter { Point, Linear, Anisotropic };
// Border is transparent black.
enum class TextureAddress { Wrap, Clamp, Mirror, Border };

struct SamplerState {
  TextureFilter filter = TextureFilter::Linear;
  TextureAddress address = TextureAddress::Clamp;
  friend bool operator==(const SamplerState&, const SamplerState&) = default;
};

// How a draw's colour meets what the screen holds (source s, screen d):
// None s; Alpha s * s.a + d * (1 - s.a); Add s + d; Multiply s * d.
enum class BlendMode { None, Alpha, Add, Multiply };

// A point in clip space as Direct3D 9 takes it.
struct ClipPoint {
  float x;
  float y;
};

// The clip-space point of a position in pixels on a target of width x
// height, (0, 0) the top-left corner of the top-left pixel: Direct3D 9 puts
// pixel centres on whole coordinates, so the corner lies half a pixel up
// and left of clip space's own.
ClipPoint PixelToClip(float x, float y, int width, int height);

}  // namespace shadekit
