#pragma once
// The digit arithmetic of the number scan, inline where the grammar reads numbers: eight digits
// classified and valued at once, and the short numbers most documents hold read without a call.

#include <bit>
#include <cstdint>
#include <cstring>

namespace om::json::detail {

static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t kPow10U64[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000};
// Powers of ten exact in binary64.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of eight digits already reduced to 0..9, the first in the lowest byte: pairs, then
// quadruples, then the whole, by multiplication.
[[gnu::always_inline]] inline std::uint32_t eight_digits(std::uint64_t d) {
  constexpr std::uint64_t mask = 0x000000FF000000FFull;
  constexpr std::uint64_t mul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ull << 32);
  d = d * 10 + (d >> 8);
  return static_cast<std::uint32_t>((((d & mask) * mul1) + (((d >> 16) & mask) * mul2)) >> 32);
}

// The number of leading decimal digits in the eight bytes at p (8 when all are digits), and in
// `digits` their values moved to the top bytes (the gap read as leading zeros by eight_digits).
// A byte below '0' borrows and one above '9' carries into the bytes after it, never into the
// ones before: the lowest flagged byte is exactly the first that is not a digit.
[[gnu::always_inline]] inline int leading_digits(const unsigned char* p, std::uint64_t& digits) {
  constexpr std::uint64_t zeros = 0x3030303030303030ull;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t flagged = ((w + 0x4646464646464646ull) | (w - zeros)) & 0x8080808080808080ull;
  const int n = flagged == 0 ? 8 : std::countr_zero(flagged) >> 3;
  digits = n == 0 ? 0 : (w - zeros) << (64 - 8 * n);
  return n;
}

}  // namespace om::json::detail
