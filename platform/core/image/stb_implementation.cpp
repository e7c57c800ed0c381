// The one translation unit that compiles the stb libraries' implementations;
// every other file includes their headers only.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Causes that read as sentences in a failure line ("unknown image type").
#define STBI_FAILURE_USERMSG

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
