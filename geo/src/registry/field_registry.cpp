// Lookups over the field registry's table. Names are compared whole (length first, then bytes),
// without allocating: the schedule hash calls these for every member of a request.

#include "registry/field_registry.h"

#include "registry/field_table.h"

namespace om::registry {

const FieldMeta* ModelSpec::field(std::string_view key) const {
  for (const auto& section : sections) {
    for (const FieldMeta& f : section) {
      if (f.key == key) return &f;
    }
  }
  return nullptr;
}

std::size_t ModelSpec::field_count() const {
  std::size_t n = 0;
  for (const auto& section : sections) n += section.size();
  return n;
}

const ModelSpec* model_spec(std::string_view name) {
  for (const ModelSpec& m : table::kModels) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::span<const ModelSpec> model_specs() { return table::kModels; }

std::span<const std::string_view> inert_keys(std::string_view model) {
  for (const auto& row : table::kInert) {
    if (row.model == model) return row.keys;
  }
  return {};
}

bool is_inert_key(std::string_view model, std::string_view key) {
  for (std::string_view k : inert_keys(model)) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace om::registry
