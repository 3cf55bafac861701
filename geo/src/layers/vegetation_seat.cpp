/*
 * Reduces a geometry to one seat position and supplies the area anchor and the local-frame
 * helpers. read_position is the common reader. ring_centroid seats a Polygon's outer ring, or the
 * first usable outer ring of a MultiPolygon. polygon_sw_origin takes the minimum corner of the
 * area's first ring, project_to_local turns degrees into metres from that corner, and context_span
 * gives a tile's grown box along one axis.
 */
#include "layers/vegetation_seat.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "frames/local_frame.h"

namespace om::layers {

// Only the first two elements are read; extra ones such as an altitude are ignored.
std::optional<LonLat> read_position(json::Value v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto it = v.elements().begin();
  const json::Value lon = *it;
  ++it;
  const json::Value lat = *it;
  if (!lon.is_number() || !lat.is_number()) return std::nullopt;
  return LonLat{lon.to_f64(), lat.to_f64()};
}

std::optional<LonLat> ring_centroid(json::Value ring) {
  if (!ring.is_array()) return std::nullopt;
  // A first pass counts the usable positions and finds the last one, so the closing repeat can be
  // dropped without storing the ring.
  std::uint64_t n = 0;
  LonLat first{}, last{};
  for (const json::Value e : ring.elements()) {
    const std::optional<LonLat> p = read_position(e);
    if (!p) continue;
    if (n == 0) first = *p;
    last = *p;
    ++n;
  }
  if (n == 0) return std::nullopt;
  // The closed square (0,0),(1,0),(1,1),(0,1),(0,0) counts 5 positions here and keeps 4.
  if (n >= 2 && last.lon == first.lon && last.lat == first.lat) --n;

  double a = 0.0, sx = 0.0, sy = 0.0;
  // Starting at negative zero keeps the mean of all -0.0 positions at -0.0, since 0.0 + -0.0 would
  // give 0.0.
  double mean_x = -0.0, mean_y = -0.0;
  std::uint64_t i = 0;
  LonLat prev{};
  for (const json::Value e : ring.elements()) {
    // Stops before the dropped closing repeat. Unusable elements are skipped and not counted.
    if (i == n) break;
    const std::optional<LonLat> p = read_position(e);
    if (!p) continue;
    mean_x += p->lon;
    mean_y += p->lat;
    if (i > 0) {
      // Shoelace terms: c is twice the signed area of the triangle formed with the origin, and sx
      // and sy accumulate the centroid moments.
      const double c = prev.lon * p->lat - prev.lat * p->lon;
      a += c;
      sx += c * (prev.lon + p->lon);
      sy += c * (prev.lat + p->lat);
    }
    prev = *p;
    ++i;
  }
  // The closing edge, from the last kept position back to the first.
  const double c = prev.lon * first.lat - prev.lat * first.lon;
  a += c;
  sx += c * (prev.lon + first.lon);
  sy += c * (prev.lat + first.lat);
  // The centroid is each moment divided by three times a. For the square the edges give a = 2, sx
  // = 3 and sy = 3, so the result is (0.5, 0.5). A zero area, as for (0,0),(2,0), falls back to
  // the mean (1, 0).
  if (a != 0.0 || std::isnan(a)) return LonLat{sx / (3.0 * a), sy / (3.0 * a)};
  const auto count = static_cast<double>(n);
  return LonLat{mean_x / count, mean_y / count};
}

std::optional<LonLat> polygon_sw_origin(json::Value polygon) {
  if (!polygon.is_object()) return std::nullopt;
  const std::optional<json::Value> coords = polygon.find("coordinates");
  if (!coords || !coords->is_array() || coords->size() == 0) return std::nullopt;
  const json::Value ring = *coords->elements().begin();
  if (!ring.is_array() || ring.size() == 0) return std::nullopt;
  double lon0 = std::numeric_limits<double>::infinity();
  double lat0 = lon0;
  for (const json::Value e : ring.elements()) {
    const std::optional<LonLat> p = read_position(e);
    // Unlike ring_centroid, one element that is not a position rejects the whole ring.
    if (!p) return std::nullopt;
    // Written so that a NaN never replaces a number.
    if (p->lon < lon0) lon0 = p->lon;
    if (p->lat < lat0) lat0 = p->lat;
  }
  return LonLat{lon0, lat0};
}

Result<std::optional<LonLat>, VegetationGeometryError> vegetation_seat_point(std::string_view key,
                                                                             json::Value geometry) {
  using Seat = std::optional<LonLat>;
  // Nothing to seat is an ok empty result, not a refusal. That covers a non-object geometry and
  // coordinates that are missing, not an array, or empty.
  if (!geometry.is_object()) return Seat{};
  const std::optional<json::Value> type_value = geometry.find("type");
  const bool typed = type_value && type_value->is_string();
  const std::optional<json::Value> coords = geometry.find("coordinates");
  if (!coords || !coords->is_array() || coords->size() == 0) return Seat{};

  if (!typed) {
    if (const Seat p = read_position(*coords)) return p;
    return fail(VegetationGeometryError::unsupported_geometry(
        key, VegetationGeometryError::untyped_geometry_description()));
  }
  const std::string_view type = type_value->as_string();
  if (type == "Point") {
    // A one-element Point array has no second coordinate, so it seats nothing.
    if (coords->size() == 1) return Seat{};
    return read_position(*coords);
  }
  if (type == "Polygon") {
    const Seat c = ring_centroid(*coords->elements().begin());
    if (!c) return fail(VegetationGeometryError::polygon_ring_not_numeric(key));
    return c;
  }
  if (type == "MultiPolygon") {
    bool ring_tried = false;
    for (const json::Value part : coords->elements()) {
      // Empty or malformed parts are passed over. The first outer ring with a usable position
      // seats the whole feature.
      if (!part.is_array() || part.size() == 0) continue;
      const json::Value outer = *part.elements().begin();
      if (!outer.is_array() || outer.size() == 0) continue;
      ring_tried = true;
      if (const Seat c = ring_centroid(outer)) return c;
    }
    // The refusal says whether rings were present but unusable or no part had a ring at all.
    if (ring_tried) return fail(VegetationGeometryError::multipolygon_rings_not_numeric(key));
    return fail(VegetationGeometryError::multipolygon_without_rings(key, coords->size()));
  }
  return fail(VegetationGeometryError::unsupported_geometry(
      key, VegetationGeometryError::geometry_type_description(type)));
}

LocalXY project_to_local(LonLat p, LonLat origin) {
  const frames::Metres m = frames::LocalFrame::at(origin.lon, origin.lat).project(p.lon, p.lat);
  return {m.x, m.y};
}

BoxSpan context_span(std::uint64_t index, double step_m, double inference_m, double m) {
  const double c = (static_cast<double>(index) + 0.5) * step_m - 0.5 * inference_m;
  // The core starts at c = (index + 0.5) * step - inference / 2, so it is centred on the step
  // cell's midpoint. With index 2, step 100, inference 120 and m 10: c = 190 and the span is [180,
  // 320].
  return {c - m, (inference_m + c) + m};
}

}  // namespace om::layers
