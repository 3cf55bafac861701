#pragma once
// Member types of result metadata that several family readers share: the attribute object, the
// root kind, single booleans and numbers, and the text set that finds repeated ids.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "binary_result/result_error.h"
#include "core/result.h"
#include "core/word_table.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_record.h"

namespace om::result {

// "a JSON attribute object": any object, kept as parsed values that borrow the metadata text.
// Absent reads as empty.
struct AttributeObject {
  std::shared_ptr<json::Document> doc;
  bool empty() const { return !doc || doc->root().size() == 0; }
  // The object; only when not empty.
  json::Value value() const { return doc->root(); }
};

// The kind of JSON value at the root of a result.
enum class ResultRoot : std::uint8_t { Object, Array };
inline constexpr auto kResultRoots = make_word_table<ResultRoot>(
    "unknown result root {1}", {{ResultRoot::Object, "object"}, {ResultRoot::Array, "array"}});

// Texts for ids, labels and paths seen so far (borrowed: the texts outlive the set).
using TextSet = flat_table::Set<std::string_view>;

// ReservedShadow at the first root name that is one of the twenty reserved result fields.
Status<ResultError> check_reserved_result_fields(const AttributeObject& attributes);

// Inserts `text`; true when it was already there.
inline bool surface_id_seen(TextSet& seen, std::string_view text) {
  return !seen.insert(text).second;
}

// One `true` or `false` at the reader's position.
bool read_json_bool(json::RecordReader& r, bool& out);
// One number at the reader's position as a double (integers to the nearest double).
bool read_json_number(json::RecordReader& r, double& out);

// The reader's refusal of result metadata as MetadataInvalid: "{message} at line {l} column {c}".
inline ResultError metadata_refusal(const json::JsonError& e) {
  return ResultError::metadata_invalid(e.message());
}

// Reads a typed metadata record, a reader refusal becoming MetadataInvalid.
template <class T>
Result<T, ResultError> read_metadata_record(std::string_view text) {
  auto r = json::read_typed<T>(text);
  if (!r) return fail(metadata_refusal(r.error()));
  return std::move(r).value();
}

}  // namespace om::result

namespace om::json {

template <>
struct Reader<result::AttributeObject> {
  static bool read(RecordReader& r, result::AttributeObject& out);
};

// "object", or the one-member form {"object": null}.
template <>
struct Variants<result::ResultRoot> {
  static constexpr std::string_view expected = "enum ResultRoot";
  static constexpr const auto& words = result::kResultRoots;
  static constexpr bool object_form = true;
};

}  // namespace om::json
