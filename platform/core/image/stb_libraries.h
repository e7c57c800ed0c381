// The stb libraries' functions the core uses. stb_implementation.cpp
// compiles their implementations with internal linkage, so the library
// defines none of stb's names and a program may link its own stb beside it;
// these functions are the core's way in. Each does what the stb function
// named beside it does.
#pragma once

namespace shadekit::stb {

// stbi_info_from_memory
bool ImageInfo(const unsigned char* bytes, int length, int* width, int* height, int* channels);
// stbi_load_from_memory; the pixels are freed with FreeImage.
unsigned char* LoadImage(const unsigned char* bytes, int length, int* width, int* height,
                         int* channels, int wantedChannels);
// stbi_image_free
void FreeImage(void* pixels);
// stbi_failure_reason: why the last ImageInfo or LoadImage of this thread failed.
const char* FailureReason();
// stbi_write_png_to_func
bool WritePng(void (*write)(void* context, void* data, int size), void* context, int width,
              int height, int channels, const void* pixels, int rowBytes);
// stbir_resize_uint8 with packed rows
bool ResizeImage(const unsigned char* pixels, int width, int height, unsigned char* resized,
                 int resizedWidth, int resizedHeight, int channels);

}  // namespace shadekit::stb
