// libFuzzer entry: arbitrary bytes as Direct3D 9 shader bytecode, checked as
// both kinds and translated when the check lets them through.
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::CheckShaderInput({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "shader property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
