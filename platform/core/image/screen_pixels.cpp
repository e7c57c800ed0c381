#include "image/screen_pixels.h"

#include <bit>
#include <cstring>

namespace shadekit {

std::size_t BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8: return 4;
    case PixelFormat::Rgba16F: return 8;
    case PixelFormat::Rgba32F: return 16;
    case PixelFormat::R32F: return 4;
  }
  return 4;
}

const char* PixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8: return "RGBA8";
    case PixelFormat::Rgba16F: return "RGBA16F";
    case PixelFormat::Rgba32F: return "RGBA32F";
    case PixelFormat::R32F: return "R32F";
  }
  return "unknown";
}

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift until the leading one is the implicit bit.
    std::uint32_t shifted = 113;
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --shifted;
    }
    bits = sign | (shifted << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

std::uint16_t FloatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {
    return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  }
  const int halfExponent = static_cast<int>(exponent) - 112;
  if (halfExponent >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);
  std::uint32_t halfBits;
  std::uint32_t rest;  // the dropped bits, the half-way point at 1 << (shift - 1)
  int shift;
  std::uint32_t full;
  if (halfExponent <= 0) {
    if (halfExponent < -10) return sign;
    full = mantissa | 0x800000u;
    shift = 14 - halfExponent;
    halfBits = full >> shift;
  } else {
    full = mantissa;
    shift = 13;
    halfBits = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
  }
  rest = full & ((1u << shift) - 1);
  const std::uint32_t half = 1u << (shift - 1);
  if (rest > half || (rest == half && (halfBits & 1u))) ++halfBits;  // may carry into the exponent
  return static_cast<std::uint16_t>(sign | halfBits);
}

void PixelsToFloatRgba(PixelFormat format, std::span<const std::uint8_t> pixels, float* rgba) {
  const std::size_t count = pixels.size() / BytesPerPixel(format);
  const std::uint8_t* in = pixels.data();
  for (std::size_t i = 0; i < count; ++i, rgba += 4) {
    switch (format) {
      case PixelFormat::Rgba8:
        for (int c = 0; c < 4; ++c) rgba[c] = static_cast<float>(*in++) / 255.0f;
        break;
      case PixelFormat::Rgba16F:
        for (int c = 0; c < 4; ++c, in += 2) {
          std::uint16_t half;
          std::memcpy(&half, in, 2);
          rgba[c] = HalfToFloat(half);
        }
        break;
      case PixelFormat::Rgba32F:
        std::memcpy(rgba, in, 16);
        in += 16;
        break;
      case PixelFormat::R32F:
        std::memcpy(rgba, in, 4);
        in += 4;
        rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        break;
    }
  }
}

ClipPoint PixelToClip(float x, float y, int width, int height) {
  return {(x - 0.5f) / static_cast<float>(width) * 2.0f - 1.0f,
          1.0f - (y - 0.5f) / static_cast<float>(height) * 2.0f};
}

}  // namespace shadekit
