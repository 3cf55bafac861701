#include "json/string_escape.h"

#include <array>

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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kShortEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    // Flushes the run of plain bytes before this one in a single append.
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
