#include "hash/config_digest.h"

#include "core/error_table.h"
#include "core/message.h"
#include "hash/content_hash.h"
#include "json/config_writer.h"
#include "json/json_reader.h"

namespace om::hash {
namespace {

std::string_view kind_text(json::Kind k) {
  switch (k) {
    case json::Kind::Null: return "null";
    case json::Kind::False:
    case json::Kind::True: return "a boolean";
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64: return "a number";
    case json::Kind::String: return "a string";
    case json::Kind::Array: return "an array";
    case json::Kind::Object: return "an object";
  }
  return "";
}

using K = ConfigHashError::Kind;

// Every template is filled from {the reader's message, the kind of value found}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotJson, "config is not valid JSON: {0}"},
    {K::NotObject, "config_hash requires a JSON object, got {1}"},
};

}  // namespace

std::string config_digest(json::Value configuration) {
  // A large document's text is written in pieces side by side; a smaller one is one piece.
  const bool side_by_side = configuration.document()->source().size() >= kSideBySideConfigBytes;
  return config_text_digest(json::write_canonical_config_pieces(
      configuration, side_by_side ? json::kConfigSplitNodes : json::kConfigWhole));
}

ConfigHashError ConfigHashError::not_json(json::JsonError e) {
  return ConfigHashError(Kind::NotJson, std::move(e), json::Kind::Null);
}

ConfigHashError ConfigHashError::not_object(json::Kind found) {
  return ConfigHashError(Kind::NotObject, {}, found);
}

std::string ConfigHashError::message() const {
  return format_message(row_text<kRows>(kind_), {json_.message(), kind_text(found_)});
}

Result<std::string, ConfigHashError> config_hash(std::string_view config_json) {
  // The workers read and write only documents worth their fixed costs.
  auto doc = json::parse(config_json, {.side_by_side = config_json.size() >= kSideBySideConfigBytes});
  if (!doc.ok()) return fail(ConfigHashError::not_json(std::move(doc).error()));
  const json::Value root = doc.value().root();
  if (!root.is_object()) return fail(ConfigHashError::not_object(root.kind()));
  return config_digest(root);
}

}  // namespace om::hash
