// The one translation unit that compiles the stb libraries' implementations,
// all of them static: nothing of stb is visible outside it, so a program
// that compiles its own stb links with the library. The rest of the core
// calls them through stb_libraries.h.
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Causes that read as sentences in a failure line ("unknown image type").
#define STBI_FAILURE_USERMSG
// The formats the library documents and no others: stb_image's other
// decoders (HDR, PNM, GIF, PSD, PIC) read files no model names on purpose,
// and some of them hang or overrun on small hostile files.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
// Zeroed memory: stb_image's JPEG decoder reads the Huffman tables of a scan
// whether or not the file defined them, and an undefined one, left as
// malloc gave it, sent the decoder's indices anywhere. Zeroed, it decodes
// as a table that matches no code.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)

#include <cstdlib>

// Those macros expand inside stb's C code, which casts their results its way.
#pragma GCC diagnostic ignored "-Wold-style-cast"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "image/stb_libraries.h"

namespace shadekit::stb {

bool ImageInfo(const unsigned char* bytes, int length, int* width, int* height, int* channels) {
  return stbi_info_from_memory(bytes, length, width, height, channels) != 0;
}

unsigned char* LoadImage(const unsigned char* bytes, int length, int* width, int* height,
                         int* channels, int wantedChannels) {
  return stbi_load_from_memory(bytes, length, width, height, channels, wantedChannels);
}

void FreeImage(void* pixels) { stbi_image_free(pixels); }

const char* FailureReason() { return stbi_failure_reason(); }

bool WritePng(void (*write)(void* context, void* data, int size), void* context, int width,
              int height, int channels, const void* pixels, int rowBytes) {
  return stbi_write_png_to_func(write, context, width, height, channels, pixels, rowBytes) != 0;
}

bool ResizeImage(const unsigned char* pixels, int width, int height, unsigned char* resized,
                 int resizedWidth, int resizedHeight, int channels) {
  return stbir_resize_uint8(pixels, width, height, 0, resized, resizedWidth, resizedHeight, 0,
                            channels) != 0;
}

}  // namespace shadekit::stb
