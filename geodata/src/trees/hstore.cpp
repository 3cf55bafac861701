/*
 * Reads double-quoted strings out of hstore-style text and resolves their backslash escapes.
 * parse_hstore finds the next quoted string from a position and returns a view of its raw bytes,
 * whether it held a backslash and where reading resumes. HstoreString::text undoes escapes only
 * when a backslash was seen. hstore_pairs gathers the pairs that read_hstore reports, keeping each
 * key at its first place with the last value given for it.
 */
#include "trees/hstore.h"

#include <unordered_map>

#include "text/utf8.h"
#include "text/white_space.h"

namespace om::trees {

std::string HstoreString::text() const {
  std::string out;
  // Copies before `out` goes out of scope, since text(out) may return a view into it.
  return std::string(text(out));
}

std::string_view HstoreString::text(std::string& scratch) const {
  // Without escapes the raw view is returned as it is, and scratch is left untouched.
  if (!escaped) return raw;
  scratch.clear();
  scratch.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Each backslash is dropped and the byte after it kept literally, so raw a\"b\\c gives a"b\c;
    // a lone trailing backslash is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    scratch += raw[i];
  }
  return scratch;
}

std::optional<HstoreString> parse_hstore(std::string_view text, std::size_t pos) {
  std::size_t p = pos;
  while (p < text.size() && text[p] != '"') {
    // Meeting '=' before any opening quote ends the search with nothing rather than skipping past
    // it.
    if (text[p] == '=') return std::nullopt;
    ++p;
  }
  if (p >= text.size()) return std::nullopt;
  const std::size_t start = ++p;
  bool escaped = false;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      // The view excludes both quotes and leaves escapes as written; the last field is the index
      // just after the closing quote.
      return HstoreString{text.substr(start, p - start), escaped, p + 1};
    }
    if (c == '\\') {
      escaped = true;
      // A continuation byte is never a delimiter, so taking the next byte literally takes the
      // whole code point literally.
      p += 2;
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> hstore_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::string, std::size_t> place;
  read_hstore(text, [&](const HstoreString& key, const HstoreString& value) {
    std::string k = key.text();
    // Keys are compared after unescaping; a key given twice keeps its first place in `pairs` but
    // takes the later value.
    const auto [at, fresh] = place.try_emplace(k, pairs.size());
    if (fresh) {
      pairs.emplace_back(std::move(k), value.text());
    } else {
      pairs[at->second].second = value.text();
    }
  });
  return pairs;
}

namespace detail {

// Advances past white-space code points decoded as UTF-8, stopping at the first other code point
// or at a sequence the decoder reports with length 0.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = base + text.size();
  while (pos < text.size()) {
    const text::Utf8Sequence s = text::decode_utf8(base + pos, end);
    if (s.length == 0 || !text::is_white_space(s.code_point)) break;
    pos += s.length;
  }
  return pos;
}

}  // namespace detail
}  // namespace om::trees
