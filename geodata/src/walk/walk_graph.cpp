/*
 * Builds a walking graph from a segment collection and a connector collection. Connectors with a
 * string id and a Point position form a lookup. For each walkable LineString segment, the
 * connector references are sorted by fraction. Each consecutive pair known to the lookup becomes
 * an edge, cut out with split_polyline and projected into metres around the origin. Connectors
 * become nodes in the order edges first use them. Edge text accumulates in the Graph and is
 * spliced in after the nodes, followed by counts in metadata.
 */
#include "walk/walk_graph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frames/local_frame.h"
#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "text/decimal_text.h"
#include "text/white_space.h"
#include "walk/connector_id.h"
#include "walk/split_polyline.h"

namespace om::walk {
namespace {

// Matched exactly against the segment's class string.
constexpr std::array<std::string_view, 14> kWalkableClasses = {
    "footway",  "path",         "pedestrian", "steps",    "living_street",
    "residential", "service",   "track",      "cycleway", "unclassified",
    "tertiary", "secondary",    "primary",    "trunk"};

// Two fractions closer than this mark the same place on a segment.
constexpr double kSameFraction = 1e-9;
// A piece shorter than this (in degrees) is no edge.
constexpr double kShortestPiece = 1e-9;

bool walkable(std::string_view cls) {
  return std::find(kWalkableClasses.begin(), kWalkableClasses.end(), cls) !=
         kWalkableClasses.end();
}

std::optional<std::string_view> string_member(json::Value object, std::string_view key) {
  const auto v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// An array of at least two elements whose first two are numbers.
std::optional<Position> position_of(json::Value v) {
  // Further elements, such as an altitude, are ignored.
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto it = v.elements().begin();
  const json::Value x = *it;
  const json::Value y = *++it;
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  return Position{x.to_f64(), y.to_f64()};
}

// Connector lookup: identifier text to a slot; slots hold the last position given.
struct Connector {
  std::string_view id;
  Position position;
  // Only the sign matters: a non-negative value marks a connector already listed in node_slots.
  std::int64_t node = -1;  // index among the nodes once it ends an edge
};

struct Lookup {
  std::unordered_map<std::string_view, std::uint32_t> slot_of;
  std::vector<Connector> slots;
};

Lookup build_lookup(std::optional<json::Value> features) {
  Lookup lookup;
  if (!features) return lookup;
  lookup.slot_of.reserve(features->size());
  for (json::Value f : features->elements()) {
    if (!f.is_object()) continue;
    // A top-level id of any kind, even null, hides properties.id; a non-string one then drops the
    // connector.
    std::optional<json::Value> id = f.find("id");
    if (!id) {
      const auto properties = f.find("properties");
      if (properties && properties->is_object()) id = properties->find("id");
    }
    if (!id) continue;
    const auto geometry = f.find("geometry");
    if (!geometry || !geometry->is_object()) continue;
    const auto type = string_member(*geometry, "type");
    if (!type || *type != "Point") continue;
    if (!id->is_string() || id->as_string().empty()) continue;
    const auto coordinates = geometry->find("coordinates");
    if (!coordinates) continue;
    const auto position = position_of(*coordinates);
    if (!position) continue;
    // The keys are views taken from the connector document, which must outlive the lookup.
    const std::string_view key = id->as_string();
    const auto [it, fresh] =
        lookup.slot_of.emplace(key, static_cast<std::uint32_t>(lookup.slots.size()));
    // A repeated id keeps its first slot and takes the last position given.
    if (fresh) {
      lookup.slots.push_back({key, *position});
    } else {
      lookup.slots[it->second].position = *position;
    }
  }
  return lookup;
}

struct Reference {
  std::string id;
  double at;
};

// The `at` of a reference; nothing skips the reference.
std::optional<double> read_at(std::optional<json::Value> at) {
  // A missing at counts as 0 and a boolean as 0 or 1. A string that does not read, a null or a
  // container skips the reference.
  if (!at) return 0.0;
  if (at->is_bool()) return at->as_bool() ? 1.0 : 0.0;
  if (at->is_number()) return at->to_f64();
  if (at->is_string()) return text::parse_decimal(text::trim_white_space(at->as_string()));
  return std::nullopt;
}

void read_references(std::optional<json::Value> list, std::vector<Reference>& out) {
  out.clear();
  if (!list || !list->is_array()) return;
  for (json::Value element : list->elements()) {
    std::optional<json::Value> id;
    std::optional<json::Value> at;
    if (element.is_object()) {
      id = element.find("connector_id");
      // connectorId is tried when connector_id is missing or not truthy.
      if (!id || !json::truthy(*id)) id = element.find("connectorId");
      at = element.find("at");
    } else if (element.is_array() && element.size() >= 2) {
      auto it = element.elements().begin();
      id = *it;
      at = *++it;
    } else {
      continue;
    }
    if (!id) continue;
    // Non-string ids become text, so a numeric id 5 finds the connector whose id is the string
    // "5".
    auto text = connector_id_of(*id);
    if (!text) continue;
    const auto value = read_at(at);
    if (!value) continue;
    out.push_back({std::move(*text), *value});
  }
}

// Ascending `at`, equal values in input order; NaN after every number (equal among themselves),
// so the order stays a strict weak one.
bool before(const Reference& a, const Reference& b) {
  return !std::isnan(a.at) && (std::isnan(b.at) || a.at < b.at);
}

std::string_view surface_of(json::Value properties) {
  const auto s = properties.find("road_surface");
  // A missing or unusable surface gives an empty view, which is written as "".
  if (!s) return {};
  if (s->is_string()) return s->as_string();
  if (s->is_object()) {
    if (const auto v = string_member(*s, "value")) return *v;
  }
  return {};
}

struct Graph {
  frames::LocalFrame frame{};
  double metres_per_second = 0.0;
  std::vector<std::uint32_t> node_slots;  // lookup slots in node order
  // Unordered connector pairs, with the slot of the lexically smaller id in the high 32 bits.
  std::unordered_set<std::uint64_t> pairs;
  std::uint64_t edges = 0;
  std::string edges_out = "[";  // the "edges" array, closed when the walk ends
  std::string coordinates;      // one edge's positions, written before the edge knows its length
};

std::uint32_t node_of(Graph& g, Lookup& lookup, std::uint32_t slot) {
  Connector& c = lookup.slots[slot];
  if (c.node < 0) {
    c.node = static_cast<std::int64_t>(g.node_slots.size());
    g.node_slots.push_back(slot);
  }
  // Returns the slot unchanged; the call only registers the node the first time.
  return slot;
}

void emit_edge(Graph& g, Lookup& lookup, std::uint32_t from, std::uint32_t to,
               const std::vector<Position>& piece, std::string_view cls,
               std::string_view surface) {
  node_of(g, lookup, from);
  node_of(g, lookup, to);
  json::CompactStream w(g.edges_out, geojson::kGeodataFloats);
  // Each edge gets a new stream over edges_out, which knows nothing of earlier edges, so the
  // separator is added by hand.
  if (g.edges > 0) g.edges_out += ',';
  double length = 0.0;
  frames::Metres prev{};
  g.coordinates.clear();
  // Coordinates go to a separate buffer because the length, which is written before them, is known
  // only once every position is projected.
  json::CompactStream cw(g.coordinates, geojson::kGeodataFloats);
  cw.begin_array();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const frames::Metres m = g.frame.project(piece[i][0], piece[i][1]);
    if (i > 0) {
      const double dx = m.x - prev.x;
      const double dy = m.y - prev.y;
      length += std::sqrt(dx * dx + dy * dy);
    }
    prev = m;
    cw.begin_array();
    cw.f64(m.x);
    cw.f64(m.y);
    cw.end_array();
  }
  cw.end_array();
  // The length is in projected metres, so at 5 kph (1.389 m/s) a 100 m edge takes 72 s. A speed of
  // zero or below gives a travel time of 0.
  const double travel_time = g.metres_per_second > 0 ? length / g.metres_per_second : 0.0;
  const std::string_view a = lookup.slots[from].id;
  const std::string_view b = lookup.slots[to].id;
  const std::uint32_t lo = a <= b ? from : to;
  const std::uint32_t hi = a <= b ? to : from;
  // Edges from A to B and from B to A count as one pair.
  g.pairs.insert((std::uint64_t{lo} << 32) | hi);
  ++g.edges;
  w.begin_object();
  w.key("from");
  w.string(a);
  w.key("to");
  w.string(b);
  w.key("length");
  w.f64(length);
  w.key("travel_time");
  w.f64(travel_time);
  w.key("road_class");
  w.string(cls);
  w.key("surface");
  w.string(surface);
  w.key("coordinates");
  w.json_text(g.coordinates);
  w.end_object();
}

void walk_segment(Graph& g, Lookup& lookup, json::Value f, std::vector<Position>& positions,
                  std::vector<Reference>& refs) {
  if (!f.is_object()) return;
  const auto properties = f.find("properties");
  if (!properties || !properties->is_object()) return;
  const auto cls = string_member(*properties, "class");
  if (!cls || !walkable(*cls)) return;
  const auto geometry = f.find("geometry");
  if (!geometry || !geometry->is_object()) return;
  const auto type = string_member(*geometry, "type");
  if (!type || *type != "LineString") return;
  const auto coordinates = geometry->find("coordinates");
  // The size check counts raw elements. Invalid positions are then dropped one by one, so the line
  // may still end up too short.
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2) return;
  positions.clear();
  for (json::Value c : coordinates->elements()) {
    if (const auto p = position_of(c)) positions.push_back(*p);
  }
  if (positions.size() < 2) return;
  const std::string_view surface = surface_of(*properties);
  read_references(properties->find("connectors"), refs);
  // At least two references are needed to bound an edge.
  if (refs.size() < 2) return;
  std::stable_sort(refs.begin(), refs.end(), before);
  for (std::size_t i = 0; i + 1 < refs.size(); ++i) {
    const Reference& r = refs[i];
    const Reference& s = refs[i + 1];
    // An unknown id drops both pairs it belongs to; its neighbours on either side are not joined
    // across it.
    const auto from = lookup.slot_of.find(r.id);
    if (from == lookup.slot_of.end()) continue;
    const auto to = lookup.slot_of.find(s.id);
    if (to == lookup.slot_of.end()) continue;
    // Fractions within 1e-9 mark one place and give no edge. A NaN fraction fails this test and is
    // left to split_polyline.
    if (std::fabs(s.at - r.at) < kSameFraction) continue;
    auto piece = split_polyline(positions, r.at, s.at);
    auto* line = std::get_if<std::vector<Position>>(&piece);
    // A single-point result, or a piece shorter than 1e-9 in input units, makes no edge.
    if (line == nullptr || planar_length(*line) < kShortestPiece) continue;
    emit_edge(g, lookup, from->second, to->second, *line, *cls, surface);
  }
}

}  // namespace

Status<WalkGraphError> build_walk_graph(json::Value segments, json::Value connectors,
                                        double origin_lon, double origin_lat,
                                        double walk_speed_kph, std::string& out) {
  // Origin and speed are checked before either collection, so a bad number is reported first.
  if (!std::isfinite(origin_lon) || !std::isfinite(origin_lat)) {
    return fail(WalkGraphError::origin(origin_lon, origin_lat));
  }
  if (!std::isfinite(walk_speed_kph)) return fail(WalkGraphError::speed(walk_speed_kph));
  auto segment_features =
      geojson::collection_features(segments, WalkGraphError::not_collection(kSegmentInput));
  if (!segment_features.ok()) return fail(std::move(segment_features).error());
  auto connector_features =
      geojson::collection_features(connectors, WalkGraphError::not_collection(kConnectorInput));
  if (!connector_features.ok()) return fail(std::move(connector_features).error());

  Lookup lookup = build_lookup(connector_features.value());
  Graph g;
  g.frame = frames::LocalFrame::at(origin_lon, origin_lat);
  // Converts kph to metres per second. A negative speed passes the checks and gives travel times
  // of zero.
  g.metres_per_second = (1000.0 * walk_speed_kph) / 3600.0;
  // Without connectors no segment can produce an edge, so the segments are not walked.
  if (segment_features.value() && !lookup.slots.empty()) {
    std::vector<Position> positions;
    std::vector<Reference> refs;
    for (json::Value f : segment_features.value()->elements()) {
      walk_segment(g, lookup, f, positions, refs);
    }
  }

  json::CompactStream w(out, geojson::kGeodataFloats);
  w.begin_object();
  w.key("nodes");
  w.begin_object();
  // Nodes are keyed by id, in first-use order, at each connector's last given position.
  for (const std::uint32_t slot : g.node_slots) {
    const Connector& c = lookup.slots[slot];
    const frames::Metres m = g.frame.project(c.position[0], c.position[1]);
    w.key(c.id);
    w.begin_object();
    w.key("x");
    w.f64(m.x);
    w.key("y");
    w.f64(m.y);
    w.end_object();
  }
  w.end_object();
  w.key("edges");
  // The edge array is closed here, once, after all segments.
  g.edges_out += ']';
  w.json_text(g.edges_out);
  w.key("metadata");
  w.begin_object();
  w.key("raw_segments");
  // The raw counts include elements that were skipped.
  w.u64(segment_features.value() ? segment_features.value()->size() : 0);
  w.key("raw_connectors");
  w.u64(connector_features.value() ? connector_features.value()->size() : 0);
  w.key("reachable_connectors");
  // The number of distinct connector ids in the lookup, whether or not any edge reaches them.
  w.u64(lookup.slots.size());
  w.key("edges");
  w.u64(g.edges);
  w.key("distinct_pairs");
  w.u64(g.pairs.size());
  w.key("nodes");
  w.u64(g.node_slots.size());
  w.key("walk_speed_kph");
  w.f64(walk_speed_kph);
  w.key("origin");
  w.begin_array();
  w.f64(origin_lon);
  w.f64(origin_lat);
  w.end_array();
  w.end_object();
  w.end_object();
  return Ok{};
}

Result<std::string, std::string> walk_graph_build(std::string_view segments,
                                                  std::string_view connectors, double origin_lon,
                                                  double origin_lat, double walk_speed_kph) {
  // Segments are parsed first, so their error message is the one returned when both fail.
  auto segment_doc = json::parse(segments);
  if (!segment_doc.ok()) return fail(segment_doc.error().message());
  auto connector_doc = json::parse(connectors);
  if (!connector_doc.ok()) return fail(connector_doc.error().message());
  std::string out;
  // Both parsed documents stay alive through the build, since the lookup holds views taken from
  // the connector document.
  auto done = build_walk_graph(segment_doc.value().root(), connector_doc.value().root(),
                               origin_lon, origin_lat, walk_speed_kph, out);
  if (!done.ok()) return fail(done.error().message());
  return out;
}

}  // namespace om::walk
