/*
 * Reads a registry JSON document into templates. read_vegetation_registry picks the model map: the
 * `clientModels` object when there is one, else the document itself. It hands each member to
 * read_entry, which checks the fields through positive_number and mesh_id_of and copies the
 * coordinates into doubles. An entry that fails any check comes back as nullopt and is dropped,
 * and only a result with no templates at all is an error.
 */
#include "vegetation/vegetation_registry.h"

#include <optional>

namespace om::vegetation {
namespace {

std::optional<double> positive_number(json::Value entry, std::string_view key) {
  const auto v = entry.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->to_f64();
  // Written as !(x > 0.0) so that any value that does not compare above zero is refused, a NaN as
  // well as zero and negatives.
  if (!(x > 0.0)) return std::nullopt;
  return x;
}

std::optional<std::int64_t> mesh_id_of(json::Value mesh) {
  const auto v = mesh.find("mesh_id");
  if (!v) return std::nullopt;
  // A number written with a fraction or an exponent is an F64 and does not qualify.
  if (v->kind() == json::Kind::I64) return v->as_i64();
  // A U64 is kept only up to INT64_MAX so the cast cannot wrap: 9223372036854775807 passes,
  // 9223372036854775808 is refused.
  if (v->kind() == json::Kind::U64 && v->as_u64() <= std::uint64_t{INT64_MAX}) {
    return static_cast<std::int64_t>(v->as_u64());
  }
  return std::nullopt;
}

std::optional<VegetationTemplate> read_entry(std::string_view id, json::Value entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto height = positive_number(entry, "height");
  if (!height) return std::nullopt;
  const auto crown = positive_number(entry, "crownDiameter");
  if (!crown) return std::nullopt;
  const auto mesh = entry.find("mesh");
  if (!mesh || !mesh->is_object()) return std::nullopt;
  const auto mesh_id = mesh_id_of(*mesh);
  if (!mesh_id) return std::nullopt;
  const auto coordinates = mesh->find("coordinates");
  const auto indices = mesh->find("indices");
  if (!coordinates || !coordinates->is_array() || !indices || !indices->is_array()) {
    return std::nullopt;
  }
  VegetationTemplate t{id, {}, *indices, *height, *crown, *mesh_id, entry.find("archetype").has_value()};
  // The coordinates are filled after the template is built, so a single non-number element
  // discards the whole entry rather than a part of it.
  t.coordinates.reserve(coordinates->size());
  for (const json::Value c : coordinates->elements()) {
    if (!c.is_number()) return std::nullopt;
    t.coordinates.push_back(c.to_f64());
  }
  return t;
}

}  // namespace

Result<std::vector<VegetationTemplate>, VegetationError> read_vegetation_registry(
    json::Value document) {
  std::vector<VegetationTemplate> out;
  if (document.is_object()) {
    json::Value map = document;
    // If `clientModels` exists but is not an object, the outer document stays the map, and that
    // member then fails read_entry's object check. With a wrapper, members beside `clientModels`
    // (such as `version`) are never read.
    if (const auto wrapped = document.find("clientModels"); wrapped && wrapped->is_object()) {
      map = *wrapped;
    }
    for (const json::Member m : map.members()) {
      if (auto t = read_entry(m.key, m.value)) out.push_back(std::move(*t));
    }
  }
  // A non-object document, an empty map and a map of only unusable entries all end here alike.
  if (out.empty()) return fail(VegetationError::empty_registry());
  return out;
}

}  // namespace om::vegetation
