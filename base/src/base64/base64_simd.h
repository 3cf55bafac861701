#pragma once
// Internal to the decoder: the alphabet as one function, and the vector loops. Each loop is
// compiled for its own instruction set (no build flag), and is only called after the processor
// was asked whether it runs it.

#include <cstddef>
#include <cstdint>

namespace om::base64::detail {

// The six-bit value of a symbol, or -1 for a byte outside the alphabet ("=" included).
constexpr int symbol_value(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool cpu_runs_sse41();
bool cpu_runs_avx2();

// Decode whole blocks (16 symbols for SSE4.1, 32 for AVX2) of `quads` quads from `text` into
// `out`, 3 bytes per quad and never beyond 3 * quads bytes, and return how many quads were
// decoded: the loop stops before the first block that holds a byte outside the alphabet, and
// before a tail shorter than a block. The word-at-a-time loop takes over from there, so it is
// the scalar code that finds and reports a bad byte.
std::size_t decode_blocks_sse41(const std::uint8_t* text, std::uint8_t* out, std::size_t quads);
std::size_t decode_blocks_avx2(const std::uint8_t* text, std::uint8_t* out, std::size_t quads);

}  // namespace om::base64::detail
