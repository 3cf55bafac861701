/*
 * Parses a hash argument as JSON, turning a reader failure into invalid-json naming the argument;
 * the object variant parses first and then rejects any non-object root.
 */
#include "registry/schedule_json.h"

#include "json/json_reader.h"

namespace om::registry {

Result<json::Document, ConfigHashV2Error> parse_argument(std::string_view text,
                                                         std::string_view argument) {
  auto doc = json::parse(text);
  if (!doc) return fail(ConfigHashV2Error::invalid_json(argument, doc.error().message()));
  return std::move(doc).value();
}

Result<json::Document, ConfigHashV2Error> parse_object_argument(std::string_view text,
                                                                std::string_view argument) {
  auto doc = parse_argument(text, argument);
  // A parse failure passes through unchanged.
  if (doc && !doc.value().root().is_object()) {
    return fail(ConfigHashV2Error::not_an_object(argument));
  }
  return doc;
}

}  // namespace om::registry
