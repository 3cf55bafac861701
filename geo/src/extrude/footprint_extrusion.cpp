#include "extrude/footprint_extrusion.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "tessellate/ear_clip.h"
#include "text/number_text.h"

namespace om::extrude {
namespace {

std::optional<json::Value> member(json::Value v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  return v.find(key);
}

std::string json_text(std::optional<json::Value> v) {
  if (!v) return "null";
  return json::compact_text(*v, text::FloatLayout::Canonical);
}

double shoelace(const std::vector<frames::LonLat>& ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const frames::LonLat& a = ring[i];
    const frames::LonLat& b = ring[(i + 1) % ring.size()];
    s += a.lon * b.lat - b.lon * a.lat;
  }
  return s;
}

}  // namespace

std::string building_id(json::Value feature, std::uint64_t index) {
  const auto properties = member(feature, "properties");
  const std::optional<json::Value> candidates[] = {
      properties ? member(*properties, "source_id") : std::nullopt,
      properties ? member(*properties, "id") : std::nullopt,
      member(feature, "id"),
  };
  for (const auto& c : candidates) {
    if (!c) continue;
    if (c->is_string() && !c->as_string().empty()) return std::string(c->as_string());
    if (c->is_number()) return json::compact_text(*c, text::FloatLayout::Canonical);
  }
  std::string id = "unknown-";
  text::append_u64(id, index);
  return id;
}

std::optional<FootprintPolygon> footprint_polygon(json::Value coordinates) {
  if (!coordinates.is_array()) return std::nullopt;
  FootprintPolygon polygon;
  for (json::Value ring_value : coordinates.elements()) {
    if (!ring_value.is_array()) return std::nullopt;
    std::vector<frames::LonLat> ring;
    ring.reserve(ring_value.size());
    for (json::Value position : ring_value.elements()) {
      if (!position.is_array() || position.size() < 2) return std::nullopt;
      auto it = position.elements().begin();
      const json::Value lon = *it;
      ++it;
      const json::Value lat = *it;
      if (!lon.is_number() || !lat.is_number()) return std::nullopt;
      const frames::LonLat p{lon.to_f64(), lat.to_f64()};
      if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) return std::nullopt;
      ring.push_back(p);
    }
    if (ring.size() > 1 && ring.front().lon == ring.back().lon &&
        ring.front().lat == ring.back().lat) {
      ring.pop_back();
    }
    if (ring.size() < 3) continue;
    const double s = shoelace(ring);
    const bool outer = polygon.rings.empty();
    if (outer ? s < 0 : s > 0) std::reverse(ring.begin(), ring.end());
    polygon.rings.push_back(std::move(ring));
  }
  if (polygon.rings.empty()) return std::nullopt;
  return polygon;
}

std::vector<FootprintPolygon> footprint_rings(json::Value geometry) {
  std::vector<FootprintPolygon> out;
  const auto type = member(geometry, "type");
  const auto coordinates = member(geometry, "coordinates");
  if (!type || !coordinates || !type->is_string()) return out;
  if (type->as_string() == "Polygon") {
    if (auto p = footprint_polygon(*coordinates)) out.push_back(std::move(*p));
  } else if (type->as_string() == "MultiPolygon") {
    if (!coordinates->is_array()) return out;
    for (json::Value element : coordinates->elements()) {
      if (auto p = footprint_polygon(element)) out.push_back(std::move(*p));
    }
  }
  return out;
}

double footprint_height(json::Value feature, double default_height) {
  const auto properties = member(feature, "properties");
  if (properties && properties->is_object()) {
    if (const auto h = properties->find("height"); h && h->is_number()) {
      const double v = h->to_f64();
      if (v > 0 && v < HUGE_VAL) return v;
    }
  }
  return default_height;
}

std::optional<std::string> extrude_prism(BuildingMesh& mesh, const FootprintPolygon& polygon,
                                         const frames::LocalFrame& frame, double h) {
  // A roof at a non-finite height would come back as null z values: refuse it instead.
  if (!std::isfinite(h)) return "footprint height is not finite";
  std::size_t n = 0;
  for (const auto& ring : polygon.rings) n += ring.size();
  if (n < 3) return "footprint has fewer than three positions";

  // Projected once, for the triangulator and for every vertex write.
  std::vector<double> xy;
  xy.reserve(2 * n);
  std::vector<std::uint32_t> hole_starts;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& ring : polygon.rings) {
    const std::size_t s = xy.size() / 2;
    if (!spans.empty()) hole_starts.push_back(static_cast<std::uint32_t>(s));
    for (const frames::LonLat& p : ring) {
      const frames::Metres m = frame.project(p.lon, p.lat);
      xy.push_back(m.x);
      xy.push_back(m.y);
    }
    spans.emplace_back(s, xy.size() / 2);
  }
  auto triangles = tessellate::ear_clip(xy, hole_starts);
  if (!triangles.ok()) return triangles.error().message();
  const std::vector<std::uint32_t>& t = triangles.value();

  const std::size_t b = mesh.coordinates.size() / 3;
  const std::size_t vertex_total = b + 6 * n;
  if (vertex_total > 0xFFFFFFFFu) return "footprint mesh exceeds 4294967295 vertices";
  mesh.coordinates.reserve(mesh.coordinates.size() + 18 * n);
  mesh.indices.reserve(mesh.indices.size() + 2 * t.size() + 6 * n);
  for (std::size_t i = 0; i < n; ++i) {
    mesh.coordinates.insert(mesh.coordinates.end(), {xy[2 * i], xy[2 * i + 1], 0.0});
  }
  for (std::size_t i = n; i-- > 0;) {
    mesh.coordinates.insert(mesh.coordinates.end(), {xy[2 * i], xy[2 * i + 1], h});
  }
  auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  auto roof = [&](std::uint32_t i) { return u32(b + 2 * n - 1 - i); };
  for (std::size_t k = 0; k + 2 < t.size(); k += 3) {
    mesh.indices.insert(mesh.indices.end(), {u32(b + t[k + 2]), u32(b + t[k + 1]), u32(b + t[k])});
    mesh.indices.insert(mesh.indices.end(), {roof(t[k]), roof(t[k + 1]), roof(t[k + 2])});
  }
  for (const auto& [s, e] : spans) {
    const std::size_t m = e - s;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t a = s + i, c = s + (i + 1) % m;
      const std::size_t w = mesh.coordinates.size() / 3;
      mesh.coordinates.insert(mesh.coordinates.end(),
                              {xy[2 * a], xy[2 * a + 1], 0.0, xy[2 * c], xy[2 * c + 1], 0.0,
                               xy[2 * a], xy[2 * a + 1], h, xy[2 * c], xy[2 * c + 1], h});
      mesh.indices.insert(mesh.indices.end(),
                          {u32(w), u32(w + 1), u32(w + 2), u32(w + 1), u32(w + 3), u32(w + 2)});
    }
  }
  return std::nullopt;
}

Result<ExtrudedBuildings, ExtrusionError> extrude_feature_collection(
    std::span<const json::Value> features, double origin_lon, double origin_lat,
    double default_height) {
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(ExtrusionError::origin_not_finite(origin_lon, origin_lat));
  }
  const frames::LocalFrame frame = frames::LocalFrame::at(origin_lon, origin_lat);
  ExtrudedBuildings out;
  std::unordered_map<std::string, std::size_t> slot_of;
  for (std::size_t p = 0; p < features.size(); ++p) {
    const json::Value feature = features[p];
    std::string id = building_id(feature, p);
    const auto geometry = member(feature, "geometry");
    if (!geometry || geometry->is_null()) continue;
    const double height = footprint_height(feature, default_height);
    if (height <= 0) continue;
    for (const FootprintPolygon& polygon : footprint_rings(*geometry)) {
      auto [it, added] = slot_of.try_emplace(id, out.entries.size());
      if (added) {
        BuildingEntry entry;
        entry.id = id;
        entry.attributes.height = height;
        const auto properties = member(feature, "properties");
        if (properties && properties->is_object()) {
          entry.attributes.min_height = json_text(properties->find("min_height"));
          entry.attributes.num_floors = json_text(properties->find("num_floors"));
          entry.attributes.source_id = json_text(properties->find("source_id"));
        }
        out.entries.push_back(std::move(entry));
      }
      if (auto refusal = extrude_prism(out.entries[it->second].mesh, polygon, frame, height)) {
        return fail(ExtrusionError::footprint(id, std::move(*refusal)));
      }
    }
  }
  // mesh_id is the position in first-added order; an id whose mesh holds no index is left out
  // without giving its number to the next one.
  std::size_t kept = 0;
  for (std::size_t q = 0; q < out.entries.size(); ++q) {
    if (out.entries[q].mesh.indices.empty()) continue;
    out.entries[q].mesh_id = static_cast<std::uint32_t>(q);
    if (kept != q) out.entries[kept] = std::move(out.entries[q]);
    ++kept;
  }
  out.entries.resize(kept);
  return out;
}

void write_building_mesh_map(const ExtrudedBuildings& buildings, std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < buildings.entries.size(); ++i) {
    const BuildingEntry& e = buildings.entries[i];
    if (i) out += ',';
    json::append_json_string(out, e.id);
    out += ":{\"mesh_id\":";
    text::append_u64(out, e.mesh_id);
    out += ",\"coordinates\":[";
    for (std::size_t k = 0; k < e.mesh.coordinates.size(); ++k) {
      if (k) out += ',';
      json::append_compact_double(out, e.mesh.coordinates[k], text::FloatLayout::Canonical);
    }
    out += "],\"indices\":[";
    for (std::size_t k = 0; k < e.mesh.indices.size(); ++k) {
      if (k) out += ',';
      text::append_u64(out, e.mesh.indices[k]);
    }
    out += "]}";
  }
  out += '}';
}

void write_building_attributes(const ExtrudedBuildings& buildings, std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < buildings.entries.size(); ++i) {
    const BuildingEntry& e = buildings.entries[i];
    if (i) out += ',';
    json::append_json_string(out, e.id);
    out += ":{\"height\":";
    json::append_compact_double(out, e.attributes.height, text::FloatLayout::Canonical);
    out += ",\"min_height\":";
    out += e.attributes.min_height;
    out += ",\"num_floors\":";
    out += e.attributes.num_floors;
    out += ",\"source_id\":";
    out += e.attributes.source_id;
    out += '}';
  }
  out += '}';
}

}  // namespace om::extrude
