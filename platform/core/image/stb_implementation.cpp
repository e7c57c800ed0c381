// The one translation unit that compiles the stb libraries' implementations;
// every other file includes their headers only.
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
