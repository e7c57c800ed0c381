// MojoShader as the reference for the compiler's bytes on Linux: its
// assembler (through the core's AssembleShader) makes the same bytecode of a
// listing as the core's own writer, and its parser reads the same constant
// table as the core's own reader.
#pragma once

#include <gtest/gtest.h>
#include <mojoshader.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shader/shader_assembly.h"
#include "shader/shader_bytecode.h"

namespace mojoshader_reference {

// The bytecode the core's assembler makes of the listing is these bytes.
inline void ExpectTheAssemblersBytes(const std::string& listing,
                                     const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> assembled;
  std::vector<shadekit::AssemblyError> errors;
  ASSERT_TRUE(shadekit::AssembleShader("listing", listing, &assembled, &errors))
      << (errors.empty() ? "" : errors[0].message) << "\n"
      << listing;
  std::size_t token = 0;
  while (
      token * 4 < std::min(assembled.size(), bytes.size()) &&
      std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(token * 4),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(token * 4 + 4, bytes.size())),
                 assembled.begin() + static_cast<std::ptrdiff_t>(token * 4))) {
    ++token;
  }
  EXPECT_TRUE(assembled == bytes) << "the tokens differ from token " << token << " on ("
                                  << assembled.size() / 4 << " and " << bytes.size() / 4
                                  << " tokens)\n"
                                  << listing;
}

// ReadConstantTable gives what MojoShader's parse gives: every uniform, in
// order, with its register set, first register and count.
inline void ExpectTheTableMojoShaderReads(const std::vector<std::uint8_t>& bytes) {
  std::vector<shadekit::ShaderConstantSymbol> read;
  std::string error;
  ASSERT_TRUE(shadekit::ReadConstantTable(bytes, &read, &error)) << error;
  const MOJOSHADER_parseData* parsed = MOJOSHADER_parse(
      MOJOSHADER_PROFILE_BYTECODE, nullptr, bytes.data(), static_cast<unsigned>(bytes.size()),
      nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(parsed->error_count, 0) << parsed->errors[0].error;
  ASSERT_EQ(read.size(), static_cast<std::size_t>(parsed->symbol_count));
  static constexpr char kSets[] = {'b', 'i', 'c', 's'};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const MOJOSHADER_symbol& symbol = parsed->symbols[i];
    EXPECT_EQ(read[i].name, symbol.name);
    EXPECT_EQ(read[i].registerSet, kSets[symbol.register_set]) << symbol.name;
    EXPECT_EQ(read[i].registerIndex, static_cast<int>(symbol.register_index)) << symbol.name;
    EXPECT_EQ(read[i].registerCount, static_cast<int>(symbol.register_count)) << symbol.name;
  }
  MOJOSHADER_freeParseData(parsed);
}

}  // namespace mojoshader_reference
