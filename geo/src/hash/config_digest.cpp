#include "hash/config_digest.h"

#include "core/error_table.h"
#include "core/message.h"
#include "hash/content_hash.h"
#include "hash/sha256.h"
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
  const std::string_view source = configuration.document()->source();
  if (source.size() < kSideBySideConfigBytes) {
    std::string text;
    text.reserve(source.size());
    json::FloatMemo memo;
    json::write_canonical_config(configuration, text, memo);
    return config_text_digest(text);
  }
  // The text in pieces written side by side, hashed in order as the one field it forms.
  const std::vector<std::string> pieces = json::write_canonical_config_pieces(configuration);
  std::uint64_t length = 0;
  for (const std::string& p : pieces) length += p.size();
  Sha256 h;
  h.update(DomainTag::kConfig);
  h.update_u64_le(length);
  for (const std::string& p : pieces) h.update(p);
  return hex_digest(h.finish());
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
