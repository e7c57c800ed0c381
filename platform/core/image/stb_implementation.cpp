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

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
