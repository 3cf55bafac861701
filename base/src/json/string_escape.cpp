#include "json/string_escape.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace om::json {
namespace {

// The escape of each byte that needs one (0 for a byte copied as it is).
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes before the first one of w that needs an escape (8 when none does): a control byte, '"'
// or '\\'. Flags propagate only towards later bytes, so the lowest flag is exact.
int plain_prefix(std::uint64_t w) {
  constexpr std::uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
  const std::uint64_t q = w ^ (lo * '"'), b = w ^ (lo * '\\');
  const std::uint64_t flagged = (((w - lo * 0x20) | (q - lo) | (b - lo)) & ~w) & hi;
  return std::countr_zero(flagged) >> 3;
}

}  // namespace

char* write_json_string(char* p, std::string_view text) {
  static_assert(std::endian::native == std::endian::little);
  const char* s = text.data();
  const char* const end = s + text.size();
  *p++ = '"';
  for (;;) {
    // Plain runs eight bytes at a time: keys and names rarely hold anything to escape.
    while (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      const int n = plain_prefix(w);
      std::memcpy(p, s, 8);
      p += n;
      s += n;
      if (n < 8) break;
    }
    if (s == end) break;
    const auto c = static_cast<unsigned char>(*s++);
    const char e = kShortEscape[c];
    if (e == 0) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '\\';
      if (e == 'u') {
        std::memcpy(p, "u00", 3);
        p[3] = kHexDigits[c >> 4];
        p[4] = kHexDigits[c & 15];
        p += 5;
      } else {
        *p++ = e;
      }
    }
  }
  *p++ = '"';
  return p;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kShortEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += e;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::size_t json_string_length(std::string_view text) {
  std::size_t n = 2 + text.size();
  for (const char c : text) {
    const char e = kShortEscape[static_cast<unsigned char>(c)];
    if (e == 'u') n += 5;
    else if (e != 0) n += 1;
  }
  return n;
}

}  // namespace om::json
