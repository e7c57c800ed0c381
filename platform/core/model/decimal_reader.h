// Numbers as modellers write them ("-12.3456", "1024") read without
// std::from_chars, to the same value. Each reader returns the end of the
// digits it read, or nullptr for a form it does not take (long digit runs);
// the caller checks what follows (an exponent, for one, is left unread) and
// hands anything else to from_chars. Small enough to inline into a parser's
// inner loop; a plain loop over the digits beats word-at-a-time tricks on
// numbers this short.
//
// The text must go on to a byte that is no digit, '.' or '-' (a line's '\n',
// say): the readers stop at that byte at the latest, so they need no end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace shadekit::decimal_reader {

// The digit's value, or more than 9 for a byte that is none.
inline unsigned DigitValue(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

// digits[.digits]: the digits with the point taken out, as one integer
// (which wraps past 19 of them), how many there are and how many follow the
// point.
struct DecimalDigits {
  std::uint64_t mantissa = 0;
  std::int64_t digits = 0;
  std::int64_t fractionDigits = 0;
};

inline const char* ReadDecimalDigits(const char* first, DecimalDigits* read) {
  std::uint64_t mantissa = 0;
  auto readRun = [&](const char* at) {
    for (unsigned digit; (digit = DigitValue(*at)) <= 9; ++at) mantissa = mantissa * 10 + digit;
    return at;
  };
  const char* at = readRun(first);
  read->digits = at - first;
  read->fractionDigits = 0;
  if (*at == '.') {
    const char* fraction = at + 1;
    at = readRun(fraction);
    read->fractionDigits = at - fraction;
    read->digits += read->fractionDigits;
  }
  read->mantissa = mantissa;
  return at;
}

// [-]digits[.digits] with 1 to 15 digits in all, as the nearest float; an
// exponent after them would change that value.
//
// Such a mantissa is an exact double, and times the nearest double to 10^-k
// it lies within 2 double ulps of the true value. Rounding that to float goes
// wrong only across a point halfway between two floats, so within 4 ulps of
// one this gives up, as it does for longer numbers. Values of 1e-15 and up
// cannot be subnormal floats, where halfway points lie elsewhere.
inline const char* ReadShortDecimal(const char* first, float* value) {
  constexpr std::uint64_t kMaxDigits = 15;
  constexpr std::uint64_t kDoubleBitsBelowFloat = (std::uint64_t{1} << 29) - 1;
  constexpr std::uint64_t kHalfwayBetweenFloats = std::uint64_t{1} << 28;
  constexpr std::uint64_t kHalfwayMargin = 4;
  static constexpr double kInversePowersOfTen[] = {1e0,   1e-1,  1e-2,  1e-3, 1e-4,  1e-5,
                                                   1e-6,  1e-7,  1e-8,  1e-9, 1e-10, 1e-11,
                                                   1e-12, 1e-13, 1e-14, 1e-15};
  const bool negative = *first == '-';
  DecimalDigits digits;
  const char* end = ReadDecimalDigits(first + negative, &digits);
  if (static_cast<std::uint64_t>(digits.digits - 1) >= kMaxDigits) return nullptr;  // 0 or too many
  // At most 15 digits: the mantissa converts as a signed number, which is cheaper.
  const double wide = static_cast<double>(static_cast<std::int64_t>(digits.mantissa)) *
                      kInversePowersOfTen[static_cast<std::size_t>(digits.fractionDigits)];
  const std::uint64_t belowFloat = std::bit_cast<std::uint64_t>(wide) & kDoubleBitsBelowFloat;
  if (belowFloat - (kHalfwayBetweenFloats - kHalfwayMargin + 1) < 2 * kHalfwayMargin - 1) {
    return nullptr;
  }
  const auto magnitude = std::bit_cast<std::uint32_t>(static_cast<float>(wide));
  *value = std::bit_cast<float>(magnitude | (std::uint32_t{negative} << 31));
  return end;
}

// [-]digits with 1 to 18 digits, which cannot overflow.
inline const char* ReadShortInteger(const char* first, std::int64_t* value) {
  constexpr std::ptrdiff_t kMaxDigits = 18;
  const bool negative = *first == '-';
  const char* start = first + negative;
  std::uint64_t magnitude = 0;
  const char* at = start;
  for (unsigned digit; (digit = DigitValue(*at)) <= 9; ++at) magnitude = magnitude * 10 + digit;
  if (at == start || at - start > kMaxDigits) return nullptr;
  const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
  *value = negative ? -signedMagnitude : signedMagnitude;
  return at;
}

}  // namespace shadekit::decimal_reader
