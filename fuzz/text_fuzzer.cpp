// libFuzzer entry: arbitrary bytes as a string to decode and rasterise with
// the default font.
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

namespace {

// Opened once: finding the font through fontconfig takes far longer than a
// run.
shadekit::TextRasterizer& OpenRasterizer() {
  static shadekit::TextRasterizer rasterizer;
  static const bool opened = [] {
    std::string error;
    if (!rasterizer.Open(&error)) {
      std::fprintf(stderr, "no default font: %s\n", error.c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)opened;
  return rasterizer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OpenRasterizer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::CheckTextInput({data, size}, OpenRasterizer());
  if (!broken.empty()) {
    std::fprintf(stderr, "text property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
