/*
 * Turns GeoJSON building footprints into prism meshes in a local metre frame and writes them out
 * as two JSON maps. footprint_view reads the id candidates, geometry, height and attribute values
 * from a feature. ExtrusionWalk::add splits the geometry into polygons with footprint_rings and
 * footprint_polygon, finds or creates the building's entry through slot_of_, and appends one prism
 * per polygon with extrude_prism. finish numbers the entries and drops any with no indices.
 * extrude_feature_collection runs this walk over parsed features in index order, and the two
 * writers then serialise the entries in first-added order.
 */
#include "extrude/footprint_extrusion.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// Twice the signed area of the ring, closing edge included; positive means counter-clockwise.
// Example: (0,0),(1,0),(1,1),(0,1) sums 0 + 1 + 1 + 0 = 2, so the ring is counter-clockwise.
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

FootprintView footprint_view(json::Value feature) {
  FootprintView v;
  const auto properties = member(feature, "properties");
  // Property lookups run only on an object, so a feature whose "properties" is null or an array
  // keeps no property-based candidate, height or attribute.
  const bool has_properties = properties && properties->is_object();
  if (has_properties) {
    v.id_candidates[0] = properties->find("source_id");
    v.id_candidates[1] = properties->find("id");
  }
  v.id_candidates[2] = member(feature, "id");
  // A null geometry stays absent, which makes the walk skip the footprint.
  if (auto geometry = member(feature, "geometry"); geometry && !geometry->is_null()) {
    v.geometry = geometry;
  }
  if (has_properties) {
    if (const auto h = properties->find("height"); h && h->is_number()) {
      const double value = h->to_f64();
      // NaN fails value > 0 and infinity fails value < HUGE_VAL, so only positive finite heights
      // are kept.
      if (value > 0 && value < HUGE_VAL) v.height = value;
    }
    // A missing key becomes monostate, which row_text writes as "null"; a present value of any
    // JSON type is kept as read.
    auto row_value = [&](std::string_view key) -> RowValue {
      if (auto m = properties->find(key)) return *m;
      return std::monostate{};
    };
    v.min_height = row_value("min_height");
    v.num_floors = row_value("num_floors");
    v.source_id = row_value("source_id");
  }
  return v;
}

// Candidates are tried in order; empty strings and values that are neither strings nor numbers are
// passed over. With none usable, index 12 gives "unknown-12".
std::string building_id(std::span<const std::optional<json::Value>> candidates,
                        std::uint64_t index) {
  for (const auto& c : candidates) {
    if (!c) continue;
    if (c->is_string() && !c->as_string().empty()) return std::string(c->as_string());
    if (c->is_number()) return json::compact_text(*c, text::FloatLayout::Canonical);
  }
  std::string id = "unknown-";
  text::append_u64(id, index);
  return id;
}

std::string building_id(json::Value feature, std::uint64_t index) {
  return building_id(footprint_view(feature).id_candidates, index);
}

// Any malformed ring or position refuses the whole polygon, while a ring left with fewer than
// three positions is only skipped, so the first ring kept becomes the outer one.
std::optional<FootprintPolygon> footprint_polygon(json::Value coordinates) {
  if (!coordinates.is_array()) return std::nullopt;
  FootprintPolygon polygon;
  for (json::Value ring_value : coordinates.elements()) {
    if (!ring_value.is_array()) return std::nullopt;
    std::vector<frames::LonLat> ring;
    ring.reserve(ring_value.size());
    for (json::Value position : ring_value.elements()) {
      // Only the first two members of a position are read; a third (altitude) is ignored.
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
    // A repeated closing position is dropped: five positions whose last equals the first leave
    // four.
    if (ring.size() > 1 && ring.front().lon == ring.back().lon &&
        ring.front().lat == ring.back().lat) {
      ring.pop_back();
    }
    if (ring.size() < 3) continue;
    const double s = shoelace(ring);
    const bool outer = polygon.rings.empty();
    // The outer ring is made counter-clockwise and holes clockwise; a ring of zero area keeps its
    // order.
    if (outer ? s < 0 : s > 0) std::reverse(ring.begin(), ring.end());
    polygon.rings.push_back(std::move(ring));
  }
  if (polygon.rings.empty()) return std::nullopt;
  return polygon;
}

// Only "Polygon" and "MultiPolygon" produce polygons; any other type, or a missing member, gives
// an empty vector. In a MultiPolygon each invalid member is dropped on its own.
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
  return footprint_view(feature).height.value_or(default_height);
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
    // s is the index of the ring's first vertex in xy; every ring after the first passes that
    // index to the triangulator as a hole start, and spans keeps [start, end) for the walls.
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
  // Nothing has been appended yet, so a failed triangulation leaves the mesh as it was.
  if (!triangles.ok()) return triangles.error().message();
  const std::vector<std::uint32_t>& t = triangles.value();

  const std::size_t b = mesh.coordinates.size() / 3;
  // Six vertices per position: n floor, n roof and four for each of the n wall edges. The check
  // runs before anything is appended, so that refusal also changes nothing.
  const std::size_t vertex_total = b + 6 * n;
  if (vertex_total > 0xFFFFFFFFu) return "footprint mesh exceeds 4294967295 vertices";
  // Room for this prism, growing geometrically: many footprints under one id must not move the
  // mesh once per prism.
  auto make_room = [](auto& v, std::size_t more) {
    if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
  };
  // 18n doubles are 6n vertices of three coordinates; the indices are the triangles twice (floor
  // and roof) plus six per wall edge.
  make_room(mesh.coordinates, 18 * n);
  make_room(mesh.indices, 2 * t.size() + 6 * n);
  for (std::size_t i = 0; i < n; ++i) {
    mesh.coordinates.insert(mesh.coordinates.end(), {xy[2 * i], xy[2 * i + 1], 0.0});
  }
  // Roof vertices are written in reverse, so projected vertex i sits at b + 2n - 1 - i; with b = 0
  // and n = 4, i = 0 maps to 7 and i = 3 to 4, matching roof().
  for (std::size_t i = n; i-- > 0;) {
    mesh.coordinates.insert(mesh.coordinates.end(), {xy[2 * i], xy[2 * i + 1], h});
  }
  auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  auto roof = [&](std::uint32_t i) { return u32(b + 2 * n - 1 - i); };
  for (std::size_t k = 0; k + 2 < t.size(); k += 3) {
    // Floor triangles take the triangulator's winding reversed so the floor faces down; roof
    // triangles keep it.
    mesh.indices.insert(mesh.indices.end(), {u32(b + t[k + 2]), u32(b + t[k + 1]), u32(b + t[k])});
    mesh.indices.insert(mesh.indices.end(), {roof(t[k]), roof(t[k + 1]), roof(t[k + 2])});
  }
  // Each ring edge, including the closing one from the last position back to the first, gets four
  // vertices of its own and two triangles (w, w+1, w+2) and (w+1, w+3, w+2).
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

namespace {

// The text is already JSON: a parsed value is rewritten compactly, a double in canonical layout, a
// whole number in decimal, monostate as null.
std::string row_text(const RowValue& v) {
  std::string out;
  if (const auto* value = std::get_if<json::Value>(&v)) {
    json::write_compact(*value, out, text::FloatLayout::Canonical);
  } else if (const auto* d = std::get_if<double>(&v)) {
    json::append_compact_double(out, *d, text::FloatLayout::Canonical);
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    text::append_i64(out, *i);
  } else {
    out = "null";
  }
  return out;
}

}  // namespace

// A footprint without geometry, or whose height (its own or the default) is not above 0, adds
// nothing and is not an error.
Status<ExtrusionError> ExtrusionWalk::add(const FootprintView& footprint, std::uint64_t index) {
  std::string id = building_id(footprint.id_candidates, index);
  if (!footprint.geometry) return Ok{};
  const double height = footprint.height.value_or(default_height_);
  if (height <= 0) return Ok{};
  for (const FootprintPolygon& polygon : footprint_rings(*footprint.geometry)) {
    // The entry is created only when a first polygon exists, so a footprint with no valid polygon
    // adds no entry. The stored value is the entry's position in out_.entries.
    auto [it, added] = slot_of_.try_emplace(id, out_.entries.size());
    if (added) {
      BuildingEntry entry;
      entry.id = id;
      // Height and attributes come from the first footprint under this id; later ones only add
      // their prisms to its mesh.
      entry.attributes.height = height;
      entry.attributes.min_height = row_text(footprint.min_height);
      entry.attributes.num_floors = row_text(footprint.num_floors);
      entry.attributes.source_id = row_text(footprint.source_id);
      out_.entries.push_back(std::move(entry));
    }
    // On a refusal, prisms already added stay in the entries; the error carries the building id
    // and extrude_prism's message.
    if (auto refusal = extrude_prism(out_.entries[it->second].mesh, polygon, frame_, height)) {
      return fail(ExtrusionError::footprint(id, std::move(*refusal)));
    }
  }
  return Ok{};
}

ExtrudedBuildings ExtrusionWalk::finish() && {
  // mesh_id is the position in first-added order; an id whose mesh holds no index is left out
  // without giving its number to the next one.
  ExtrudedBuildings out = std::move(out_);
  std::size_t kept = 0;
  for (std::size_t q = 0; q < out.entries.size(); ++q) {
    if (out.entries[q].mesh.indices.empty()) continue;
    out.entries[q].mesh_id = static_cast<std::uint32_t>(q);
    // Compaction keeps the order, and mesh_id stays the position before it: with entries 0, 1, 2
    // where 1 has no indices, the kept ones carry mesh_id 0 and 2.
    if (kept != q) out.entries[kept] = std::move(out.entries[q]);
    ++kept;
  }
  out.entries.resize(kept);
  return out;
}

Result<ExtrudedBuildings, ExtrusionError> extrude_feature_collection(
    std::span<const json::Value> features, double origin_lon, double origin_lat,
    double default_height) {
  // The origin is checked before any feature is read; a non-finite one refuses the whole call.
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(ExtrusionError::origin_not_finite(origin_lon, origin_lat));
  }
  ExtrusionWalk walk(frames::LocalFrame::at(origin_lon, origin_lat), default_height);
  for (std::size_t p = 0; p < features.size(); ++p) {
    // The feature's position p is the number its fallback id takes; the first failure discards
    // everything built so far.
    if (auto added = walk.add(footprint_view(features[p]), p); !added.ok()) {
      return fail(std::move(added).error());
    }
  }
  return std::move(walk).finish();
}

namespace {

// Every footprint position is written six times (floor, roof, two walls twice) and every z is
// 0 or a roof height: the texts of recent values are kept and copied instead of formatted again.
// The bytes are the writer's own, copied from its output.
class CoordinateTexts {
 public:
  // 4096 slots, each starting with length 0, which marks it empty.
  CoordinateTexts() : slots_(kSlots) {}

  void append(std::string& out, double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // The value's bits are multiplied by the constant and the top 12 bits pick the slot; a
    // colliding value later overwrites it.
    Slot& s = slots_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    // Comparing bits rather than values keeps 0.0 and -0.0 apart, since their texts differ.
    if (s.length != 0 && s.bits == bits) {
      out.append(s.text, s.length);
      return;
    }
    const std::size_t at = out.size();
    json::append_compact_double(out, v, text::FloatLayout::Canonical);
    const std::size_t n = out.size() - at;
    // A text longer than the 31-byte buffer is still written but not cached.
    if (n <= sizeof s.text) {
      s.bits = bits;
      s.length = static_cast<std::uint8_t>(n);
      std::memcpy(s.text, out.data() + at, n);
    }
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[31];
  };
  std::vector<Slot> slots_;
};

}  // namespace

// Each entry becomes one key: its id escaped as a JSON string, then mesh_id, coordinates from the
// cache and indices in decimal.
void write_building_mesh_map(const ExtrudedBuildings& buildings, std::string& out) {
  CoordinateTexts texts;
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
      texts.append(out, e.mesh.coordinates[k]);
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

// Height is formatted here; the other attributes were made JSON texts by row_text and are appended
// unchanged.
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
