#pragma once
// The HSTORE text of the OpenStreetMap `other_tags` column ("key"=>"value", "k2"=>NULL, ...),
// read in one forward pass over its UTF-8 bytes where they lie. Every delimiter is ASCII, so a
// byte-wise scan sees the same structure as a code-point walk; only the white space around "=>"
// needs whole code points. Nothing is copied until a caller asks for a string that held escapes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace om::trees {

// One quoted string: its bytes between the quotes, still escaped when `escaped` is set.
struct HstoreString {
  std::string_view raw;
  bool escaped = false;
  std::size_t next = 0;  // just past the closing quote

  // The text with each backslash removed and the byte after it taken literally (`\n` is n).
  std::string text() const;
  // The text, as a view of `raw` when nothing was escaped, else written into `scratch`.
  std::string_view text(std::string& scratch) const;
};

// The quoted string that opens at or after `pos`: an '=' met before any '"' means there is none,
// and so does text that ends before the closing quote (a last backslash stands for itself, so
// it cannot close anything).
std::optional<HstoreString> parse_hstore(std::string_view text, std::size_t pos);

// Calls sink(key, value) for every stored pair, in text order: a pair whose value is NULL,
// unquoted or missing is dropped, an unterminated value or a stray '=' ends the reading.
template <class Sink>
void read_hstore(std::string_view text, Sink&& sink);

// The tag map the pairs make: a repeated key keeps its first place and takes the later value.
std::vector<std::pair<std::string, std::string>> hstore_pairs(std::string_view text);

namespace detail {
// Past the Unicode White_Space at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos);
}  // namespace detail

template <class Sink>
void read_hstore(std::string_view text, Sink&& sink) {
  std::size_t p = 0;
  while (p < text.size()) {
    const auto key = parse_hstore(text, p);
    if (!key) return;
    p = detail::skip_white_space(text, key->next);
    if (text.size() - p < 2 || text[p] != '=' || text[p + 1] != '>') continue;
    p = detail::skip_white_space(text, p + 2);
    if (p < text.size() && text[p] == '"') {
      const auto value = parse_hstore(text, p);
      if (!value) return;
      sink(*key, *value);
      p = value->next;
    } else if (text.size() - p >= 4 && text.substr(p, 4) == "NULL") {
      p += 4;
    }
  }
}

}  // namespace om::trees
