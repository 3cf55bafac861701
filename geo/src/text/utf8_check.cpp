/*
 * Scans the bytes once, left to right, and stops at the first malformed sequence. The lead byte
 * sets the width: C2–DF give two bytes, E0–EF three and F0–F4 four. C0, C1, F5 and above, and
 * stray continuation bytes, fault with length 1. Only the second byte has a lead-dependent range;
 * later bytes just need the 10xxxxxx form.
 */
#include "text/utf8_check.h"

namespace om::text {

namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The second byte's range depends on the lead byte: it excludes overlong forms, surrogates and
// code points above U+10FFFF.
bool second_ok(std::uint8_t lead, std::uint8_t b) {
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return continuation(b);
}

}  // namespace

std::string Utf8Fault::description() const {
  if (error_len == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

std::optional<Utf8Fault> first_utf8_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (lead >= 0xC2 && lead <= 0xDF) width = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) width = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) width = 4;
    if (width == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < width; ++k) {
      // Input that ends inside a sequence reports error_len 0, even when the bytes before the end
      // were valid.
      if (i + k >= n) return Utf8Fault{i, 0};
      const std::uint8_t b = bytes[i + k];
      // The reported length counts the bytes accepted before the bad one: E0 41 gives error_len 1
      // at the index of E0.
      if (!(k == 1 ? second_ok(lead, b) : continuation(b))) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace om::text
