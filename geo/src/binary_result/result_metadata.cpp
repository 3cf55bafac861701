#include "binary_result/result_metadata.h"

#include <array>

#include "binary_result/result_contract.h"
#include "json/json_rules.h"

namespace om::result {

Status<ResultError> check_reserved_result_fields(const AttributeObject& attributes) {
  if (attributes.empty()) return Ok{};
  for (const json::Member m : attributes.value().members()) {
    for (std::string_view reserved : kReservedResultFields) {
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

namespace {
constexpr std::array<std::string_view, 2> kRootWords = {"object", "array"};
constexpr std::string_view kRootExpected = "enum ResultRoot";

bool root_word(RecordReader& r, std::string_view word, result::ResultRoot& out) {
  if (word == kRootWords[0]) {
    out = result::ResultRoot::Object;
    return true;
  }
  if (word == kRootWords[1]) {
    out = result::ResultRoot::Array;
    return true;
  }
  return r.fail_here(unknown_variant_text(word, kRootWords.data(), kRootWords.size()));
}
}  // namespace

bool Reader<result::AttributeObject>::read(RecordReader& r, result::AttributeObject& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '{') return r.invalid_type("a JSON attribute object");
  OwnedValue v;
  if (!r.read_generic(v)) return false;
  out.doc = std::shared_ptr<Document>(std::move(v.doc));
  return true;
}

// "object", or the one-member form {"object": null}.
bool Reader<result::ResultRoot>::read(RecordReader& r, result::ResultRoot& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  std::string word;
  if (c == '"') return r.read_string(word) && root_word(r, word, out);
  if (c != '{') return r.invalid_type(kRootExpected);
  if (!r.enter()) return false;
  bool first = true, more = false;
  if (!r.next_key(first, more, word)) return false;
  if (!more) return r.fail_here(invalid_type_text("an empty map", kRootExpected));
  if (!root_word(r, word, out) || !r.colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit variant");
  if (!r.read_null() || !r.end_object()) return false;
  r.leave();
  return true;
}

}  // namespace om::json
