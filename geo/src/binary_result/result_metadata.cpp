/*
 * Shared metadata helpers: the scan for reserved root names, thin bool and number readers over the
 * generic JSON readers, and the reader that keeps an attribute object as a parsed document.
 */
#include "binary_result/result_metadata.h"

#include "binary_result/result_contract.h"
#include "json/json_rules.h"

namespace om::result {

Status<ResultError> check_reserved_result_fields(const AttributeObject& attributes) {
  if (attributes.empty()) return Ok{};
  for (const json::Member m : attributes.value().members()) {
    for (std::string_view reserved : kReservedResultFields) {
      // The first member whose key equals any reserved name refuses the whole object.
      if (m.key == reserved) return fail(ResultError::reserved_shadow());
    }
  }
  return Ok{};
}

bool read_json_bool(json::RecordReader& r, bool& out) { return json::Reader<bool>::read(r, out); }

bool read_json_number(json::RecordReader& r, double& out) {
  return json::Reader<double>::read(r, out);
}

}  // namespace om::result

namespace om::json {

bool Reader<result::AttributeObject>::read(RecordReader& r, result::AttributeObject& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '{') return r.invalid_type("a JSON attribute object");
  OwnedValue v;
  if (!r.read_generic(v)) return false;
  // The parsed document moves into a shared pointer, so copies of the AttributeObject share one
  // parse.
  out.doc = std::shared_ptr<Document>(std::move(v.doc));
  return true;
}

}  // namespace om::json
