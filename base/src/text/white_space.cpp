/*
 * Trims Unicode white space from both ends of UTF-8 text and returns a view into the same bytes.
 * From either side, trimming stops at the first code point that is not white space or at bytes
 * that do not decode.
 */
#include "text/white_space.h"

#include <cstddef>

#include "text/utf8.h"

namespace om::text {
namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// U+200B is outside 0x2000..0x200A, so it is not counted as white space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  const unsigned char* p = bytes_of(text);
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const Utf8Sequence seq = decode_utf8(p + begin, p + end);
    if (seq.length == 0 || !is_white_space(seq.code_point)) break;
    begin += seq.length;
  }
  while (end > begin) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && continuation(p[start])) --start;
    const Utf8Sequence seq = decode_utf8(p + start, p + end);
    // The decoded length must span exactly from start to end. A stray continuation byte or a cut
    // sequence fails this, so trimming stops and leaves it in place.
    if (seq.length != end - start || !is_white_space(seq.code_point)) break;
    end = start;
  }
  // The view points into the caller's buffer and is valid only while that buffer lives.
  return text.substr(begin, end - begin);
}

}  // namespace om::text
