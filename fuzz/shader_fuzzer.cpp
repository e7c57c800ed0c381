// libFuzzer entry: arbitrary bytes as Direct3D 9 shader bytecode, checked as
// both kinds and translated when the check lets them through.
//
// MojoShader is not instrumented, so coverage cannot lead the fuzzer into
// the translator: nearly every mutated input would stop at the framing
// check. The mutator therefore repairs the framing of most inputs it makes
// (version token, token lengths, end token), which sends them on to the
// translator with their instruction and parameter tokens as mutated.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "input_checks.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::uint32_t kEndToken = 0x0000FFFF;
constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kVersionTokens[] = {0xFFFE0200, 0xFFFE0300, 0xFFFF0200, 0xFFFF0300};

std::uint32_t ReadToken(const std::uint8_t* data, std::size_t index) {
  std::uint32_t token;
  std::memcpy(&token, data + index * 4, 4);
  return token;
}

void WriteToken(std::uint8_t* data, std::size_t index, std::uint32_t token) {
  std::memcpy(data + index * 4, &token, 4);
}

// Keeps the tokens up to the first one whose declared length runs past the
// data, then ends the stream there. Returns the new size.
std::size_t RepairFraming(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                          unsigned seed) {
  if (maxSize < 8) return size;
  std::size_t tokens = std::max<std::size_t>(size / 4, 2);
  if (tokens * 4 > maxSize) tokens = maxSize / 4;
  if (size < tokens * 4) std::memset(data + size, 0, tokens * 4 - size);
  const std::uint32_t version = ReadToken(data, 0);
  if (std::find(std::begin(kVersionTokens), std::end(kVersionTokens), version) ==
      std::end(kVersionTokens)) {
    WriteToken(data, 0, kVersionTokens[seed % std::size(kVersionTokens)]);
  }
  std::size_t index = 1;
  while (index + 1 < tokens) {
    const std::uint32_t token = ReadToken(data, index);
    if (token == kEndToken || (token & 0x80000000u)) break;
    const std::size_t length =
        (token & 0xFFFF) == kCommentOpcode ? (token >> 16) & 0x7FFF : (token >> 24) & 0xF;
    if (index + 1 + length >= tokens) break;
    index += 1 + length;
  }
  WriteToken(data, index, kEndToken);
  return (index + 1) * 4;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // One input in four keeps its framing as mutated, so the check's own
  // refusals stay covered.
  return seed % 4 == 0 ? size : RepairFraming(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = input_checks::CheckShaderInput({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "shader property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
