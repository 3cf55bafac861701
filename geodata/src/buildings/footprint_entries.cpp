#include "buildings/footprint_entries.h"

#include <cmath>
#include <span>
#include <vector>

#include "core/huge_pages.h"
#include "extrude/footprint_extrusion.h"
#include "geojson/feature_collection.h"
#include "json/json_reader.h"

namespace om::buildings {

Result<std::string, std::string> extrude_footprints_text(std::string_view text, double origin_lon,
                                                         double origin_lat, double default_height,
                                                         FootprintOutput output) {
  using extrude::ExtrusionError;
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  // The origin is judged before the document's shape.
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(ExtrusionError::origin_not_finite(origin_lon, origin_lat).message());
  }
  const auto features = geojson::collection_features(doc.value().root(),
                                                     ExtrusionError::not_a_feature_collection());
  if (!features.ok()) return fail(features.error().message());
  std::vector<json::Value> items;
  if (const auto& list = features.value()) {
    items.reserve(list->size());
    for (json::Value f : list->elements()) items.push_back(f);
  }
  auto built = extrude::extrude_feature_collection(items, origin_lon, origin_lat, default_height);
  if (!built.ok()) return fail(built.error().message());
  // Room for the longest texts the writers can give (a shortest double takes at most 24
  // characters with its comma, an index 11): the text never moves while it grows, and room
  // that stays unwritten is never touched.
  std::size_t room = 32;
  for (const extrude::BuildingEntry& e : built.value().entries) {
    room += 6 * e.id.size() + 25 * e.mesh.coordinates.size() + 11 * e.mesh.indices.size() + 64;
    if (output == FootprintOutput::MeshesAndAttributes) {
      room += 6 * e.id.size() + e.attributes.min_height.size() + e.attributes.num_floors.size() +
              e.attributes.source_id.size() + 96;
    }
  }
  std::string out;
  out.reserve(room);
  advise_huge_pages(out.data(), room);
  if (output == FootprintOutput::Meshes) {
    extrude::write_building_mesh_map(built.value(), out);
  } else {
    out += "{\"meshes\":";
    extrude::write_building_mesh_map(built.value(), out);
    out += ",\"attributes\":";
    extrude::write_building_attributes(built.value(), out);
    out += '}';
  }
  return out;
}

}  // namespace om::buildings
