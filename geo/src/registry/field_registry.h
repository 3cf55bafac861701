#pragma once
// The request field registry: for every routed simulation model, each wire key its request body
// accepts, with its hash class and server default (what the schedule hash needs) and the columns
// only the host reads (JSON type, enum, range, doc). The constant table in field_table.h is the
// one source; the lookups here and the registry document are both derived from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace om::registry {

enum class HashClass : std::uint8_t {
  value,    // hashed with its value; absent or null hashes as the server default, if any
  exclude,  // accepted and never hashed
  group,    // a geometry group: enters the schedule hash only as a group hash
};

enum class JsonType : std::uint8_t { string, number, integer, boolean, object, array, any };

// The texts the registry document writes for a hash class and a JSON type.
constexpr std::string_view hash_class_name(HashClass c) {
  switch (c) {
    case HashClass::value: return "value";
    case HashClass::exclude: return "exclude";
    case HashClass::group: return "group";
  }
  return {};
}
constexpr std::string_view json_type_name(JsonType t) {
  switch (t) {
    case JsonType::string: return "string";
    case JsonType::number: return "number";
    case JsonType::integer: return "integer";
    case JsonType::boolean: return "boolean";
    case JsonType::object: return "object";
    case JsonType::array: return "array";
    case JsonType::any: return "any";
  }
  return {};
}

// A value named by "rejectedValues" or "deprecatedValues", with the explanation the host shows.
struct ValueNote {
  std::string_view value;
  std::string_view explanation;
};

struct FieldMeta {
  std::string_view key;
  HashClass hash_class = HashClass::value;
  // Compact JSON text of the value the server uses when the field is absent; empty when the
  // server has no fixed default.
  std::string_view server_default = {};
  std::string_view group = {};  // "weather" for the hourly weather series

  // Columns only the registry document carries.
  JsonType type = JsonType::any;
  std::optional<JsonType> item_type = std::nullopt;  // arrays only
  std::span<const std::string_view> enum_values = {};
  bool internal = false;  // an internal server setting
  // Range bounds as written in the document, always with a fraction ("5.0"); empty when absent.
  std::string_view minimum = {};
  std::string_view maximum = {};
  std::string_view exclusive_minimum = {};
  std::span<const ValueNote> rejected_values = {};
  std::span<const ValueNote> deprecated_values = {};
  std::string_view doc = {};

  constexpr bool has_server_default() const { return !server_default.empty(); }
};

// One model. Its fields are listed in document order by consecutive runs (the parts of its
// request type); where a run ends means nothing to any lookup.
struct ModelSpec {
  std::string_view name;
  std::string_view request_type;
  std::span<const std::span<const FieldMeta>> sections;

  // The field with this wire key, or null. A linear walk: a model has at most 44 fields.
  const FieldMeta* field(std::string_view key) const;
  std::size_t field_count() const;

  template <class Fn>
  constexpr void for_each_field(Fn&& fn) const {
    for (const auto& section : sections) {
      for (const FieldMeta& f : section) fn(f);
    }
  }
};

// The model whose name equals `name` byte for byte, or null.
const ModelSpec* model_spec(std::string_view name);
// Every model in document order.
std::span<const ModelSpec> model_specs();

// Wire keys a host class carries for `model` that the server ignores there; empty for an
// unknown model.
std::span<const std::string_view> inert_keys(std::string_view model);
bool is_inert_key(std::string_view model, std::string_view key);

// The registry document: compact ASCII JSON ending in a line feed, written at compile time
// from the same table.
std::string_view field_registry_json();

}  // namespace om::registry
