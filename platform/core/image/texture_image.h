// image/: pictures on the CPU: image files decoded for textures, with their
// alpha plane, device fitting and mipmaps (this file), PNG files read and
// written (png_file.h), and what the library composes for a screen itself,
// text images and letterboxing (screen_image.h). stb does the decoding and
// encoding, compiled once in stb_implementation.cpp.
//
// Images for textures: decoding (stb_image, the same on every backend),
// the alpha plane, fitting to the device and the mipmap chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shadekit {

// A texture image: 8-bit RGBA, rows top first, width * 4 bytes each.
struct TexelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct DecodedImage {
  TexelImage image;
  int channels = 0;  // as stored in the file: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
};

// Images with more pixels than this are refused before decoding, so a
// hostile header cannot make the decoder ask for gigabytes.
inline constexpr std::int64_t kMaxImagePixels = 8192LL * 8192;
// Image files larger than this are refused before they are read: an
// uncompressed image of kMaxImagePixels is 256 MiB.
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;

// Decodes PNG, JPEG, BMP and TGA by content, whatever the file's name;
// false with a cause ("truncated PNG data", "0 x 0 image", "GIF data: only
// PNG, JPEG, BMP and TGA images are read", ...).
// An image of more than maxPixels (at most kMaxImagePixels) is refused
// before it is decoded, with a cause naming its size.
bool DecodeImage(std::span<const std::uint8_t> bytes, DecodedImage* decoded, std::string* cause,
                 std::int64_t maxPixels = kMaxImagePixels);

// The format the first bytes announce ("PNG", "JPEG", "BMP", and the ones
// that are not read: "GIF", "Radiance HDR", "PNM", "Photoshop", "Softimage
// PIC"), or empty when they announce none of those (TGA has no signature,
// and none of these could be a TGA header).
std::string_view ImageFormatOfContent(std::span<const std::uint8_t> bytes);
// The format a file name's extension names, or empty for other extensions.
std::string_view ImageFormatOfName(std::string_view fileName);

// The colour image with its alpha replaced by the plane's alpha, or by the
// plane's grey level where it has no alpha. A plane of another size is
// stretched over the image (nearest texel).
TexelImage ApplyAlphaPlane(const TexelImage& color, const DecodedImage& plane);

// Whether any pixel's alpha is below 255.
bool HasTranslucentPixels(const TexelImage& image);

// A texture's levels: [0] the image, then each level half the size of the
// one before (rounded down, at least 1), down to 1 x 1, each texel the
// rounded mean of the 2 x 2 texels at twice its position (2 x 1 or 1 x 2
// once a side is 1; an odd last row or column of the larger level is left
// out, as in Direct3D's box filter).
struct TextureLevels {
  std::vector<TexelImage> levels;
  bool translucent = false;
};

// Builds the levels, scaling the image down first (keeping its aspect) when
// a side exceeds maxSize; scaledDown tells whether it did.
TextureLevels BuildTextureLevels(TexelImage image, int maxSize, bool* scaledDown);

}  // namespace shadekit
