/*
 * Applies the wire-index rule to JSON values and builds refusal texts. wire_index_from_json
 * accepts only U64 values, bounded by wire_index_from_u64. Any other value is classified by
 * kind_of and described by index_description, which quotes at most 40 scalars of its compact JSON.
 * The not_wire_index_* helpers give host-list elements the same text by first writing each one as
 * the JSON it would become.
 */
#include "wire/wire_index.h"

#include <array>
#include <cmath>
#include <limits>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::wire {
namespace {

// Indexed by IndexValueKind value, so the order must follow the enum; the static_assert checks
// only the count.
constexpr std::array<std::string_view, 7> kKindWords = {
    "null", "a boolean", "a negative integer", "a JSON float", "a string", "an array", "an object",
};
static_assert(kKindWords.size() == static_cast<std::size_t>(IndexValueKind::Object) + 1);

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the first `chars` Unicode scalars of UTF-8 text, or npos when it has no more
// than that many.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  // Counts lead bytes and returns the offset of the (chars+1)-th scalar. For "abc", chars 2 gives
  // 2, and chars 3 gives npos, so text of exactly 40 scalars is shown whole.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return std::string_view::npos;
}

IndexValueKind kind_of(json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null: return IndexValueKind::Null;
    case json::Kind::False:
    case json::Kind::True: return IndexValueKind::Boolean;
    // I64 is reported as a negative integer. U64 values never reach this function, because
    // wire_index_from_json handles them first.
    case json::Kind::I64: return IndexValueKind::NegativeInteger;
    case json::Kind::U64:  // not reached: accepted or IndexBeyondU32
    case json::Kind::F64: return IndexValueKind::Float;
    case json::Kind::String: return IndexValueKind::String;
    case json::Kind::Array: return IndexValueKind::Array;
    case json::Kind::Object: return IndexValueKind::Object;
  }
  // Reached only for a kind value outside the listed cases.
  return IndexValueKind::Null;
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
    // The ellipsis is added only when the text was cut.
    out += "\xE2\x80\xA6";  // U+2026
  }
  out += ')';
  return out;
}

WireError not_wire_index(IndexValueKind kind, std::string_view compact_json) {
  return WireError::not_wire_index(index_description(kind, compact_json));
}

WireError not_wire_index_bool(bool value) {
  return not_wire_index(IndexValueKind::Boolean, value ? "true" : "false");
}

WireError not_wire_index_negative(std::int64_t value) {
  std::string json;
  text::append_i64(json, value);
  return not_wire_index(IndexValueKind::NegativeInteger, json);
}

WireError not_wire_index_float(double value) {
  // A non-finite value is described as null, the JSON it would be written as.
  if (!std::isfinite(value)) return not_wire_index_null();
  std::string json;
  text::append_double(json, value, text::FloatLayout::Compact);
  return not_wire_index(IndexValueKind::Float, json);
}

WireError not_wire_index_null() { return not_wire_index(IndexValueKind::Null, "null"); }

WireError not_wire_index_text(std::string_view shown) {
  std::string json;
  // The text is quoted and escaped as a JSON string, matching how a string element would be
  // written.
  json::append_json_string(json, shown);
  return not_wire_index(IndexValueKind::String, json);
}

Result<std::uint32_t, WireError> wire_index_from_u64(std::uint64_t value) {
  // For example, 4294967296 is refused as beyond u32.
  if (value > std::numeric_limits<std::uint32_t>::max()) return fail(WireError::index_beyond_u32(value));
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t, WireError> wire_index_from_json(json::Value value) {
  if (value.kind() == json::Kind::U64) return wire_index_from_u64(value.as_u64());
  return fail(not_wire_index(kind_of(value), json::compact_text(value)));
}

Result<std::vector<std::uint32_t>, WireError> indices_from_json(json::Value array) {
  std::vector<std::uint32_t> out;
  // Stops at the first refused element and never skips one, so later triples stay aligned.
  out.reserve(array.size());
  for (const json::Value v : array.elements()) {
    auto index = wire_index_from_json(v);
    if (!index) return fail(std::move(index).error());
    out.push_back(index.value());
  }
  return out;
}

}  // namespace om::wire
