// libFuzzer entry: arbitrary text as HLSL source for the compiler. The first
// byte picks the profile; an #include of any name reads the input itself, so
// includes nest as deep as the compiler lets them.
#include <cstdint>
#include <string>

#include "hlsl_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const profiles[] = {"vs_2_0", "vs_2_a", "vs_3_0", "ps_2_0",
                                         "ps_2_a", "ps_2_b", "ps_3_0"};
  shadekit::hlsl::Options options;
  options.profile = profiles[data[0] % 7];
  options.defines = {{"FUZZ", "1"}};
  const std::string source(reinterpret_cast<const char*>(data) + 1, size - 1);
  const shadekit::hlsl::FileReader reader = [&](const std::string&, std::string* text, std::string*) {
    *text = source;
    return true;
  };
  const shadekit::hlsl::Result result =
      shadekit::hlsl::CompileSource("fuzz.hlsl", source, options, reader);
  // What succeeds is whole: bytecode and a listing, and no errors.
  if (result.ok && (result.bytecode.empty() || result.listing.empty())) __builtin_trap();
  if (!result.ok && (!result.bytecode.empty() || result.diagnostics.empty())) __builtin_trap();
  return 0;
}
