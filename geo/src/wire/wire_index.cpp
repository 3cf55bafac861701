#include "wire/wire_index.h"

#include <array>
#include <limits>

#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::wire {
namespace {

constexpr std::array<std::string_view, 7> kKindWords = {
    "null", "a boolean", "a negative integer", "a JSON float", "a string", "an array", "an object",
};
static_assert(kKindWords.size() == static_cast<std::size_t>(IndexValueKind::Object) + 1);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the first `chars` Unicode scalars of UTF-8 text, or npos when it has no more
// than that many.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return std::string_view::npos;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

IndexValueKind kind_of(json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null: return IndexValueKind::Null;
    case json::Kind::False:
    case json::Kind::True: return IndexValueKind::Boolean;
    case json::Kind::I64: return IndexValueKind::NegativeInteger;
    case json::Kind::U64:  // not reached: accepted or IndexBeyondU32
    case json::Kind::F64: return IndexValueKind::Float;
    case json::Kind::String: return IndexValueKind::String;
    case json::Kind::Array: return IndexValueKind::Array;
    case json::Kind::Object: return IndexValueKind::Object;
  }
  return IndexValueKind::Null;
}

void append_scalar(std::string& out, json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null: out += "null"; break;
    case json::Kind::False: out += "false"; break;
    case json::Kind::True: out += "true"; break;
    case json::Kind::U64: text::append_u64(out, v.as_u64()); break;
    case json::Kind::I64: text::append_i64(out, v.as_i64()); break;
    case json::Kind::F64: text::append_double(out, v.as_f64(), text::FloatLayout::Compact); break;
    case json::Kind::String: json::append_json_string(out, v.as_string()); break;
    case json::Kind::Array:
    case json::Kind::Object: break;
  }
}

}  // namespace

std::string index_description(IndexValueKind kind, std::string_view compact_json) {
  std::string out(kKindWords[static_cast<std::size_t>(kind)]);
  out += " (";
  const std::size_t cut = prefix_bytes(compact_json, kIndexDescriptionChars);
  if (cut == std::string_view::npos) {
    out += compact_json;
  } else {
    out += compact_json.substr(0, cut);
    out += "\xE2\x80\xA6";  // U+2026
  }
  out += ')';
  return out;
}

WireError not_wire_index(IndexValueKind kind, std::string_view compact_json) {
  return WireError::not_wire_index(index_description(kind, compact_json));
}

Result<std::uint32_t, WireError> wire_index_from_u64(std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) return fail(WireError::index_beyond_u32(value));
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t, WireError> wire_index_from_json(json::Value value) {
  if (value.kind() == json::Kind::U64) return wire_index_from_u64(value.as_u64());
  return fail(not_wire_index(kind_of(value), compact_json_prefix(value, kIndexDescriptionChars)));
}

Result<std::vector<std::uint32_t>, WireError> indices_from_json(json::Value array) {
  std::vector<std::uint32_t> out;
  out.reserve(array.size());
  for (const json::Value v : array.elements()) {
    auto index = wire_index_from_json(v);
    if (!index) return fail(std::move(index).error());
    out.push_back(index.value());
  }
  return out;
}

std::string compact_json_prefix(json::Value value, std::size_t max_chars) {
  // Iterative: a stack of open containers, each with its position among its children.
  struct Open {
    json::Value container;
    json::Value::ElementIterator element, element_end;
    json::Value::MemberIterator member, member_end;
    bool first = true;
  };
  std::string out;
  std::vector<Open> stack;
  auto too_long = [&] { return scalar_count(out) > max_chars; };
  auto open = [&](json::Value v) {
    if (v.is_array()) {
      out += '[';
      auto range = v.elements();
      stack.push_back({v, range.begin(), range.end(), {}, {}, true});
    } else if (v.is_object()) {
      out += '{';
      auto range = v.members();
      stack.push_back({v, {}, {}, range.begin(), range.end(), true});
    } else {
      append_scalar(out, v);
    }
  };
  open(value);
  while (!stack.empty() && !too_long()) {
    Open& top = stack.back();
    const bool array = top.container.is_array();
    const bool done = array ? top.element == top.element_end : top.member == top.member_end;
    if (done) {
      out += array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (array) {
      const json::Value child = *top.element;
      ++top.element;
      open(child);
    } else {
      const json::Member m = *top.member;
      ++top.member;
      json::append_json_string(out, m.key);
      out += ':';
      open(m.value);
    }
  }
  return out;
}

}  // namespace om::wire
