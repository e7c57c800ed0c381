// libFuzzer entry: arbitrary bytes as an image file a model names, through
// the texture path (decode, alpha plane, fit to the device, mipmaps).
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::CheckImageInput({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "image property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
