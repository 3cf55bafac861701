/*
 * Finds the first byte at which input stops being UTF-8. ASCII is skipped eight bytes at a time
 * and other sequences go through decode_utf8. The text form names the index and length.
 */
#include "text/utf8_check.h"

#include <cstring>

#include "text/utf8.h"

namespace om::text {

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: metadata is mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set high bit in any of the eight bytes means a non-ASCII byte, so checking continues
      // byte by byte from i.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = decode_utf8(p + i, p + n);
    // A fault of 0 means the input ended inside a sequence.
    if (seq.length == 0) return Utf8Fault{i, seq.fault};
    i += seq.length;
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
  if (fault.length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.index);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
         std::to_string(fault.index);
}

}  // namespace om::text
