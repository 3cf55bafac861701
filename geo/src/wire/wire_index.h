#pragma once
// The wire-index rule: an index is a non-negative JSON integer that fits 32 bits. Every other
// value is refused with a description of what it was, never skipped or narrowed: dropping an
// element of a flat index array would silently re-triple the rest into different triangles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/wire_error.h"
#include "json/json_document.h"

namespace om::wire {

// What a refused value was, as its description names it.
enum class IndexValueKind : std::uint8_t {
  Null,             // "null"
  Boolean,          // "a boolean"
  NegativeInteger,  // "a negative integer"
  Float,            // "a JSON float": a fraction, an exponent, or an integer beyond u64
  String,           // "a string"
  Array,            // "an array"
  Object,           // "an object"
};

// Descriptions quote at most this many characters (Unicode scalars) of the value's compact JSON.
inline constexpr std::size_t kIndexDescriptionChars = 40;

// "{kind} ({json})", or "{kind} ({first 40 characters}…)" when the compact JSON text is longer.
std::string index_description(IndexValueKind kind, std::string_view compact_json);

// The NotWireIndex refusal of a value.
WireError not_wire_index(IndexValueKind kind, std::string_view compact_json);

// An integer element of a host list that no JSON integer of the wire (u64 or i64) can carry.
inline constexpr std::string_view kIndexOutsideJsonDomain = "index integer is outside the u64 JSON domain";

// The refusals of host list elements, each taken as the JSON value it would be written as: a
// boolean, a negative integer, a float (null when not finite), null, or any other element as the
// JSON string of its text.
WireError not_wire_index_bool(bool value);
WireError not_wire_index_negative(std::int64_t value);
WireError not_wire_index_float(double value);
WireError not_wire_index_null();
WireError not_wire_index_text(std::string_view shown);

// A non-negative integer: accepted up to 4294967295, else IndexBeyondU32.
Result<std::uint32_t, WireError> wire_index_from_u64(std::uint64_t value);

// One JSON value judged by the rule.
Result<std::uint32_t, WireError> wire_index_from_json(json::Value value);

// Every element of a JSON array, in order; the first refused element's error. The count is not
// checked against triangles or vertices: callers do that.
Result<std::vector<std::uint32_t>, WireError> indices_from_json(json::Value array);

}  // namespace om::wire
