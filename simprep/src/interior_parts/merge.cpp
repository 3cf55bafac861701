#include "interior_parts/merge.h"

#include "binary_result/daylight/json_in.h"
#include "core/message.h"
#include "interior_parts/parts_texts.h"
#include "json/string_escape.h"

namespace om::interior {

Result<std::vector<ObjectEntry>, FieldError> read_object_entries(std::string_view text,
                                                                 std::string_view label) {
  auto members = result::read_raw_object(text, result::RepeatedKeys::Keep);
  if (!members) {
    return fail(request_error(parts_text(PartsText::NotJsonObject, label, members.error())));
  }
  std::vector<ObjectEntry> entries;
  entries.reserve(members.value().size());
  for (auto& [key, value] : members.value()) entries.push_back({std::move(key), value});
  return entries;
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
