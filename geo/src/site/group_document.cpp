/*
 * Reads an optional group document: absent text yields no document, while text that fails to parse
 * or parses to something other than an object is refused with a message naming the argument.
 */
#include "site/group_document.h"

#include "json/json_reader.h"

namespace om::site {

std::string explain_group_parse_error(std::string_view name, const json::JsonError* reader_error) {
  std::string out(name);
  if (reader_error) {
    out += ": ";
    out += reader_error->message();
  } else {
    out += " must be a JSON object";
  }
  return out;
}

Result<std::optional<json::Document>, std::string> parse_optional_group_document(
    std::optional<std::string_view> text, std::string_view name) {
  if (!text) return std::optional<json::Document>{};
  auto parsed = json::parse(*text);
  if (!parsed.ok()) return fail(explain_group_parse_error(name, &parsed.error()));
  // Valid JSON of any other kind, null included, gets the "must be a JSON object" wording.
  if (!parsed.value().root().is_object()) return fail(explain_group_parse_error(name, nullptr));
  return std::optional<json::Document>(std::move(parsed).value());
}

}  // namespace om::site
