// UTF-8 decoding, the same on every system.
#include <cstdint>

#include "text/text.h"

namespace shadekit {
namespace {

// The code point of the sequence at bytes[i], and its length; 0 when the
// byte starts no valid sequence.
std::size_t DecodeOne(std::string_view bytes, std::size_t i, char32_t* codePoint) {
  const auto lead = static_cast<std::uint8_t>(bytes[i]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;  // below it the form is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, smallest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto trail = static_cast<std::uint8_t>(bytes[i + k]);
    if ((trail & 0xC0) != 0x80) return 0;
    value = value << 6 | (trail & 0x3Fu);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(bytes, i, &codePoint);
    text.push_back(length ? codePoint : kReplacementCharacter);
    i += length ? length : 1;
  }
  return text;
}

}  // namespace shadekit
