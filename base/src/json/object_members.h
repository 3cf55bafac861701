#pragma once
// One whole text that is an object, read member by member, with a repeated key judged by the
// caller: the conforming scene's solids and the daylight readers' objects walk it alike and
// differ only in what a repeat means.
//
//   bool ok = json::read_object_members(r, json::kExpectMap, refuse_repeats, [&](std::string& key) {
//     return read_value(r, key);
//   });

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "json/json_record.h"

namespace om::json {

// `on_value(key)` reads each member's value (the reader stands after the colon; it may take the
// key). A key seen before is refused with the text `repeated(key)` gives, before its colon, or
// let through when it gives nothing. Anything but an object is "invalid type: ..., expected
// {expected}"; only white space may follow the object.
template <class Repeated, class OnValue>
bool read_object_members(RecordReader& r, std::string_view expected, Repeated repeated,
                         OnValue on_value) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '{') return r.invalid_type(expected);
  if (!r.enter()) return false;
  std::unordered_set<std::string> seen;
  bool first = true, more = false;
  std::string key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    if (!seen.insert(key).second) {
      if (std::optional<std::string> refusal = repeated(key)) return r.field_refused(std::move(*refusal));
    }
    if (!r.colon() || !on_value(key)) return false;
    key.clear();
  }
  if (!r.end_object()) return false;
  r.leave();
  return r.finish();
}

}  // namespace om::json
