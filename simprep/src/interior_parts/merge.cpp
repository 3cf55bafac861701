/*
 * Reads JSON objects into their members, keeping each value as a raw span of the text. Objects
 * that were already checked are cut again without a second grammar check. Objects are written back
 * by plain concatenation, either into a string or into a Splice. A Splice keeps an ordered list of
 * pieces: borrowed spans and runs of its own appended bytes, with a running byte count, so the
 * output can be measured first and copied once by write_to. Every borrowed span, member values
 * included, must outlive each write.
 */
#include "interior_parts/merge.h"

#include <array>
#include <cstring>

#include "binary_result/daylight/json_in.h"
#include "core/message.h"
#include "interior_parts/parts_texts.h"
#include "json/json_reader.h"
#include "json/string_escape.h"

namespace om::interior {

Result<std::vector<ObjectEntry>, FieldError> read_object_entries(std::string_view text,
                                                                 std::string_view label) {
  // Keep holds every repeated name, so a duplicate key reaches the joins as a second entry and
  // does not replace the first.
  auto members = result::read_raw_object(text, result::RepeatedKeys::Keep);
  if (!members) {
    // The caller's label and the reader's own message fill the refusal.
    return fail(request_error(parts_text(PartsText::NotJsonObject, label, members.error())));
  }
  std::vector<ObjectEntry> entries;
  entries.reserve(members.value().size());
  for (auto& [key, value] : members.value()) entries.push_back({std::move(key), value});
  return entries;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a cut through checked JSON stops at: quotes, escapes and brackets, and (at the top
// level) the comma and blanks that end a scalar.
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> t{};
  // One table lookup per byte keeps each scan loop to a single test.
  for (unsigned char c : std::string_view("\"\\{}[],\t\n\r ")) t[c] = true;
  return t;
}();

// Inside a container only strings and brackets matter.
constexpr std::array<bool, 256> kInnerStops = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"{}[]")) t[c] = true;
  return t;
}();

bool stops(char c) { return kStops[static_cast<unsigned char>(c)]; }
bool inner_stops(char c) { return kInnerStops[static_cast<unsigned char>(c)]; }

// The index just past the string that opens at `i` (a checked text: it is closed).
std::size_t past_string(std::string_view text, std::size_t i) {
  // Steps over the opening quote. Only a quote or a backslash stops the scan; a backslash skips
  // itself and the escaped byte, so the quote in a\"b does not end the string.
  ++i;
  for (;;) {
    while (text[i] != '"' && text[i] != '\\') ++i;
    const char c = text[i];
    if (c == '"') return i + 1;
    i += c == '\\' ? 2 : 1;
  }
}

// The index just past the value that starts at `i`.
std::size_t past_value(std::string_view text, std::size_t i) {
  // depth counts brackets opened since the value's start. Example for [1,[2]]: the first [ gives
  // depth 1, the inner scan runs to the second [ (depth 2), the first ] lowers it to 1, and the ]
  // that brings it to 0 returns the index just past itself.
  std::size_t depth = 0;
  for (;;) {
    if (depth == 0) {
      while (!stops(text[i])) ++i;
    } else {
      while (!inner_stops(text[i])) ++i;
    }
    const char c = text[i];
    if (c == '"') {
      i = past_string(text, i);
      // A string at the top level is a whole value; inside a container it is skipped so brackets
      // within it are not counted.
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    } else if (depth == 0) {
      return i;  // a comma or a blank after a scalar
    }
    ++i;
  }
}

}  // namespace

std::vector<ObjectEntry> split_checked_object(std::string_view text) {
  std::vector<ObjectEntry> entries;
  // Starts just past the first opening brace, so whitespace before the object is passed over by
  // find.
  std::size_t i = text.find('{') + 1;
  for (;;) {
    while (text[i] != '"' && text[i] != '}') ++i;  // blanks and commas
    if (text[i] == '}') return entries;
    const std::size_t key_end = past_string(text, i);
    const std::string_view quoted = text.substr(i, key_end - i);
    std::string key;
    // Only a key that contains an escape is parsed as JSON; a plain key is taken as the bytes
    // between its quotes.
    if (quoted.find('\\') == std::string_view::npos) {
      key.assign(quoted.substr(1, quoted.size() - 2));
    } else {
      auto doc = json::parse(quoted);
      key.assign(doc.value().root().as_string());
    }
    i = key_end;
    while (text[i] != ':') ++i;
    // Steps over the colon, then over blanks, so no entry's value holds leading whitespace.
    ++i;
    while (is_json_space(text[i])) ++i;
    // The value stops before a following comma, blank or closing brace, so no trailing whitespace
    // is kept either.
    const std::size_t end = past_value(text, i);
    entries.push_back({std::move(key), text.substr(i, end - i)});
    i = end;
  }
}

void write_object(std::string& out, std::span<const ObjectEntry> entries) {
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, entries[i].key);
    out += ':';
    out += entries[i].value;
  }
  out += '}';
}

void Splice::borrow(std::string_view text) {
  if (text.empty()) return;
  size_ += text.size();
  // A span that starts where the last borrowed piece ends extends that piece, e.g. bytes 0..4 and
  // then 4..9 of one text become a single 9-byte piece.
  if (!pieces_.empty() && pieces_.back().data != nullptr &&
      pieces_.back().data + pieces_.back().size == text.data()) {
    pieces_.back().size += text.size();
    return;
  }
  pieces_.push_back({text.data(), 0, text.size()});
}

void Splice::adopt(std::string text) {
  // The deque never moves its strings when more are added, so the span borrowed from each adopted
  // text stays valid.
  adopted_.push_back(std::move(text));
  borrow(adopted_.back());
}

std::string& Splice::own_tail() {
  // Opens a new own piece at own_'s current end unless the last piece is already an own one, so
  // consecutive appends share one piece.
  if (pieces_.empty() || pieces_.back().data != nullptr) pieces_.push_back({nullptr, own_.size(), 0});
  return own_;
}

void Splice::grew(std::size_t before) {
  // The open own piece and the total both grow by exactly what own_ gained since `before`.
  const std::size_t added = own_.size() - before;
  pieces_.back().size += added;
  size_ += added;
}

void Splice::append(std::string_view text) {
  if (text.empty()) return;
  const std::size_t before = own_tail().size();
  own_ += text;
  grew(before);
}

void Splice::append_json_string(std::string_view text) {
  const std::size_t before = own_tail().size();
  json::append_json_string(own_, text);
  grew(before);
}

void Splice::append(const Splice& other) {
  for (const Piece& p : other.pieces_) {
    if (p.data != nullptr) {
      borrow({p.data, p.size});
    } else {
      // The other splice's own bytes are copied into this own_, since their offsets hold only in
      // the other's buffer.
      append(std::string_view(other.own_).substr(p.begin, p.size));
    }
  }
}

void Splice::write_to(char* out) const {
  for (const Piece& p : pieces_) {
    // An own piece is located by its offset only at write time, so own_ reallocating while the
    // splice was built leaves no stale pointer.
    std::memcpy(out, p.data != nullptr ? p.data : own_.data() + p.begin, p.size);
    out += p.size;
  }
}

std::string Splice::str() const {
  std::string out(size_, '\0');
  // An empty splice writes nothing and yields an empty string.
  if (size_ != 0) write_to(out.data());
  return out;
}

void write_object(Splice& out, std::span<const ObjectEntry> entries) {
  // Same layout as the string overload, but each member value is borrowed, not copied.
  out.append('{');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.append(',');
    out.append_json_string(entries[i].key);
    out.append(':');
    out.borrow(entries[i].value);
  }
  out.append('}');
}

std::string part_label(std::string_view key) { return parts_text(PartsText::PartLabel, key); }

std::string quoted_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

void append_warnings_array(std::string& out, std::span<const std::string> warnings) {
  out += '[';
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, warnings[i]);
  }
  out += ']';
}

}  // namespace om::interior
