// libFuzzer entry for the checks of fuzz/input_checks.h that need nothing
// set up: built once a check, with FUZZ_CHECK naming the check and
// FUZZ_INPUT the kind of input for the report.
#include <cstdio>
#include <cstdlib>

#include "input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::FUZZ_CHECK({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "%s property broken: %s\n", FUZZ_INPUT, broken.c_str());
    std::abort();
  }
  return 0;
}
