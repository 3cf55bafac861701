#include "registry/config_hash_v2.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <optional>
#include <vector>

#include "hash/content_hash.h"
#include "json/config_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "registry/field_registry.h"
#include "registry/schedule_json.h"

namespace om::registry {
namespace {

// One member of the schedule's "fields": a value of the request or of a parsed server default,
// or the literal false that partial cells force on cell triangles.
struct FieldEntry {
  std::string_view key;
  std::optional<json::Value> value;  // none: the literal false
};

struct GroupEntry {
  std::string_view key;
  std::string_view hash;
};

template <class Entry>
void sort_by_key(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

template <class Entry>
Entry* find_entry(std::vector<Entry>& entries, std::string_view key) {
  for (Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

Result<std::string, ConfigHashV2Error> config_hash_v2(std::string_view model,
                                                      std::string_view control_json,
                                                      std::string_view group_hashes_json) {
  const ModelSpec* spec = model_spec(model);
  if (spec == nullptr) return fail(ConfigHashV2Error::unknown_model(model));

  auto control_doc = parse_object_argument(control_json, "control_json");
  if (!control_doc) return fail(std::move(control_doc).error());
  auto groups_doc = parse_object_argument(group_hashes_json, "group_hashes_json");
  if (!groups_doc) return fail(std::move(groups_doc).error());
  const json::Document control = std::move(control_doc).value();
  const json::Document group_hashes = std::move(groups_doc).value();

  std::vector<FieldEntry> fields;
  fields.reserve(spec->field_count());
  for (const json::Member m : control.root().members()) {
    if (const FieldMeta* f = spec->field(m.key)) {
      switch (f->hash_class) {
        case HashClass::value:
          if (!m.value.is_null()) fields.push_back({m.key, m.value});
          break;
        case HashClass::exclude:
          break;
        case HashClass::group:
          return fail(ConfigHashV2Error::group_in_control(model, m.key));
      }
    } else if (!is_inert_key(model, m.key)) {
      return fail(ConfigHashV2Error::unknown_key(model, m.key));
    }
  }

  // Server defaults are parsed per call; a deque keeps each document where its values point.
  std::deque<json::Document> defaults;
  spec->for_each_field([&](const FieldMeta& f) {
    if (f.hash_class != HashClass::value || !f.has_server_default()) return;
    if (find_entry(fields, f.key) != nullptr) return;
    auto parsed = json::parse(f.server_default);
    // Every default of the table is JSON (a registry test parses each); nothing to refuse here.
    assert(parsed.ok());
    if (!parsed) return;
    defaults.push_back(std::move(parsed).value());
    fields.push_back({f.key, defaults.back().root()});
  });

  // The server never emits cell triangles without partial cells.
  const FieldEntry* partial = find_entry(fields, "partial-cells");
  const FieldMeta* emit = spec->field("emit-cell-tris");
  if (partial != nullptr && partial->value && partial->value->kind() == json::Kind::False &&
      emit != nullptr && emit->hash_class == HashClass::value) {
    if (FieldEntry* e = find_entry(fields, "emit-cell-tris")) {
      e->value.reset();
    } else {
      fields.push_back({"emit-cell-tris", std::nullopt});
    }
  }

  std::vector<GroupEntry> groups;
  for (const json::Member m : group_hashes.root().members()) {
    if (const FieldMeta* f = spec->field(m.key)) {
      switch (f->hash_class) {
        case HashClass::exclude:
          break;
        case HashClass::group:
          if (!m.value.is_string()) return fail(ConfigHashV2Error::group_hash_not_string(m.key));
          if (!m.value.as_string().empty()) groups.push_back({m.key, m.value.as_string()});
          break;
        case HashClass::value:
          return fail(ConfigHashV2Error::not_a_group(model, m.key));
      }
    } else if (!is_inert_key(model, m.key)) {
      return fail(ConfigHashV2Error::unknown_key(model, m.key));
    }
  }

  // The schedule document {"fields", "groups", "model", "version"} in the config dialect: its
  // top-level keys are already in byte order, so only the two inner objects are sorted.
  sort_by_key(fields);
  sort_by_key(groups);
  std::string text;
  text.reserve(control_json.size() + group_hashes_json.size() + 256);
  json::FloatMemo memo;
  text += "{\"fields\":{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) text += ',';
    json::append_json_string(text, fields[i].key);
    text += ':';
    if (fields[i].value) {
      json::write_canonical_config(*fields[i].value, text, memo);
    } else {
      text += "false";
    }
  }
  text += "},\"groups\":{";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) text += ',';
    json::append_json_string(text, groups[i].key);
    text += ':';
    json::append_json_string(text, groups[i].hash);
  }
  text += "},\"model\":";
  json::append_json_string(text, model);
  text += ",\"version\":\"config-hash-v2\"}";
  return hash::config_text_digest(text);
}

}  // namespace om::registry
