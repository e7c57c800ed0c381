// A program of a user's own that compiles stb_image itself and uses the
// library, which decodes its textures with stb_image too: it links, and each
// copy keeps to itself. With no arguments it decodes a small image with its
// own copy and prints what it read; with a model and a PNG name it also
// loads the model and saves the screen through the library.
#define STB_IMAGE_IMPLEMENTATION
#include <shadekit.h>
#include <stb/stb_image.h>

#include <cstdio>

int main(int argc, char** argv) {
  static const unsigned char kGreyImage[] = "P5\n2 1\n255\n\x40\x80";
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(kGreyImage, sizeof kGreyImage - 1, &width, &height, &channels, 1);
  if (!pixels) {
    std::fprintf(stderr, "own stb_image: %s\n", stbi_failure_reason());
    return 1;
  }
  std::printf("%d x %d: %d %d\n", width, height, pixels[0], pixels[1]);
  stbi_image_free(pixels);
  if (argc < 3) return 0;
  if (InitializeLibrary() != 0) return 1;
  const Handle model = LoadModel(argv[1]);
  SelectDrawTarget(kDrawTargetBack);
  ClearDrawTarget();
  DrawModel(model);
  const int saved = SaveScreenShot(argv[2]);
  ShutdownLibrary();
  return model >= 0 && saved == 0 ? 0 : 1;
}
