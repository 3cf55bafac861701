#pragma once
// UTF-8 both ways: the one reading of a sequence (strict: no overlongs, surrogates or code points
// past U+10FFFF) that every validator, decoder and trimmer of the kernel goes through, and the
// encoding of one scalar value.

#include <cstdint>
#include <string>

namespace om::text {

// One sequence read at the start of [p, end), p < end.
struct Utf8Sequence {
  char32_t code_point = 0;   // when `length` is not 0
  std::uint8_t length = 0;   // 1 to 4; 0 when the bytes at p are not a sequence
  // When `length` is 0: how many bytes there could begin a sequence before the one that fails it
  // (1 for a byte that starts none), or 0 when the input ends inside a sequence.
  std::uint8_t fault = 0;
};

inline Utf8Sequence decode_utf8(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1, 0};
  std::uint8_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF above
  } else {
    return {0, 0, 1};
  }
  char32_t cp = c & (0x3Fu >> need);
  for (std::uint8_t k = 1; k <= need; ++k) {
    if (end - p <= k) return {0, 0, 0};
    const unsigned char b = p[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return {0, 0, k};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, static_cast<std::uint8_t>(need + 1), 0};
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace om::text
