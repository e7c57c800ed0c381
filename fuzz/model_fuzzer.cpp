// libFuzzer entry: arbitrary bytes as a Metasequoia text model.
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::CheckModelInput({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "model property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
