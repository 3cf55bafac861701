/*
 * Turns a connector id value into lookup text. Strings are taken raw. Booleans, numbers, arrays
 * and objects are rendered as the host displays them, with nested strings quoted and escaped and
 * containers walked with an explicit stack.
 */
#include "walk/connector_id.h"

#include <vector>

#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"

namespace om::walk {
namespace {

// A string between quotes: the apostrophe, unless the text holds one and no double quote.
void append_quoted_text(std::string_view s, std::string& out) {
  const bool apostrophe = s.find('\'') != std::string_view::npos;
  const bool double_quote = s.find('"') != std::string_view::npos;
  // For example, it's is written as "it's". A text with both quote kinds, or with neither, uses
  // apostrophes and escapes any inner apostrophe.
  const char quote = apostrophe && !double_quote ? '"' : '\'';
  out += quote;
  for (const char c : s) {
    switch (c) {
      // Only backslash, tab, newline and carriage return get escape sequences; other control bytes
      // are copied raw.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c == quote) out += '\\';
        out += c;
    }
  }
  out += quote;
}

void append_scalar(json::Value v, std::string& out) {
  if (v.is_null()) {
    out += "None";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "True" : "False";
  } else if (v.is_string()) {
    append_quoted_text(v.as_string(), out);
  } else {
    json::write_compact(v, out, geojson::kGeodataFloats);
  }
}

// Nested arrays and objects written with an explicit stack: an identifier is outside bytes, and
// its depth is the reader's limit, not the call stack's.
void append_nested(json::Value root, std::string& out) {
  // Each frame keeps its own iterators, so a container resumes after a nested one closes. `first`
  // decides whether ", " goes before the next item.
  struct Frame {
    json::Value container;
    bool object;
    json::Value::ElementIterator element, element_end;
    json::Value::MemberIterator member, member_end;
    bool first = true;
  };
  std::vector<Frame> stack;
  auto open = [&](json::Value v) {
    Frame f{v, v.is_object(), {}, {}, {}, {}};
    if (f.object) {
      f.member = v.members().begin();
      f.member_end = v.members().end();
      out += '{';
    } else {
      f.element = v.elements().begin();
      f.element_end = v.elements().end();
      out += '[';
    }
    stack.push_back(f);
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool done = f.object ? f.member == f.member_end : f.element == f.element_end;
    if (done) {
      out += f.object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ", ";
    f.first = false;
    json::Value next;
    if (f.object) {
      const auto m = *f.member;
      ++f.member;
      append_quoted_text(m.key, out);
      out += ": ";
      next = m.value;
    } else {
      next = *f.element;
      ++f.element;
    }
    if (next.is_array() || next.is_object()) {
      open(next);  // may reallocate the stack: `f` is not used after this
    } else {
      append_scalar(next, out);
    }
  }
}

}  // namespace

std::optional<std::string> connector_id_of(json::Value value) {
  if (value.is_null()) return std::nullopt;
  // A top-level string is returned without quotes, while a string inside a container is quoted:
  // "a" gives a, and ["a"] gives ['a'].
  if (value.is_string()) return std::string(value.as_string());
  std::string out;
  if (value.is_bool()) {
    out = value.as_bool() ? "True" : "False";
  } else if (value.is_array() || value.is_object()) {
    append_nested(value, out);
  } else {
    // Numbers use compact JSON text, so the number 5 gives "5".
    json::write_compact(value, out, geojson::kGeodataFloats);
  }
  return out;
}

}  // namespace om::walk
