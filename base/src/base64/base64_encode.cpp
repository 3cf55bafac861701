/*
 * Encodes bytes as padded standard base64 into a caller buffer of encoded_length bytes. The main
 * loops split the input into 12-bit groups and look each one up in a 4096-entry table of symbol
 * pairs, so three bytes cost two lookups. The one or two bytes left at the end are encoded symbol
 * by symbol and padded with "=".
 */
#include <array>
#include <cstring>

#include "base64/base64.h"

namespace om::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output symbols for every 12-bit group, so three input bytes take two lookups.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (unsigned i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = make_pairs();

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // The byte swap puts p[0] in the top byte on a little-endian host, so the shifts below read the
  // bits in text order.
  return __builtin_bswap64(w);
}

}  // namespace

void encode_into(std::span<const std::uint8_t> data, char* out) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // Six bytes (48 bits) per step from an 8-byte load; the load needs two bytes of slack.
  while (n >= 8) {
    const std::uint64_t w = load_be64(p);
    // Shifts of 52, 40, 28 and 16 take the top 48 bits as four 12-bit groups; the low 16 bits are
    // ignored.
    std::memcpy(out + 0, kPairs[(w >> 52) & 0xFFF].data(), 2);
    std::memcpy(out + 2, kPairs[(w >> 40) & 0xFFF].data(), 2);
    std::memcpy(out + 4, kPairs[(w >> 28) & 0xFFF].data(), 2);
    std::memcpy(out + 6, kPairs[(w >> 16) & 0xFFF].data(), 2);
    p += 6;
    n -= 6;
    out += 8;
  }
  while (n >= 3) {
    const unsigned w = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
    std::memcpy(out + 0, kPairs[w >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[w & 0xFFF].data(), 2);
    p += 3;
    n -= 3;
    out += 4;
  }
  if (n == 1) {
    out[0] = kAlphabet[p[0] >> 2];
    // The unused low bits of the last symbol stay zero, as the strict decoder requires.
    out[1] = kAlphabet[(p[0] & 0x03) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (n == 2) {
    out[0] = kAlphabet[p[0] >> 2];
    out[1] = kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
    out[2] = kAlphabet[(p[1] & 0x0F) << 2];
    out[3] = '=';
  }
}

std::string encode(std::span<const std::uint8_t> data) {
  std::string out(encoded_length(data.size()), '\0');
  encode_into(data, out.data());
  return out;
}

}  // namespace om::base64
