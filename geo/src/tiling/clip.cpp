/*
 * Projects the area polygon's outer ring into metres, computes the geographic bounds of a tile
 * grid, and blanks grid cells outside a metre ring, each also wrapped as a host document.
 * Projection and bounds both use outer_ring and position and anchor at the ring's minimum
 * longitude and latitude, with an equirectangular projection scaled by the cosine of that minimum
 * latitude. They differ on bad positions: the projection skips them, while the bounds refuse the
 * ring. The clip goes from scanline_crossings through clip_runs into clip_cells, and
 * clip_grid_document decodes the base64 floats, blanks them and re-encodes the same bytes.
 */
#include "tiling/clip.h"

#include <bit>
#include <cstring>
#include <limits>

#include "base64/base64.h"
#include "frames/local_frame.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "text/number_text.h"
#include "tiling/grid.h"
#include "tiling/tiling_config.h"

namespace om::tiling {
namespace {

using frames::kDegToRad;
using frames::kRadToDeg;
constexpr double kEarthRadius = frames::kEarthRadiusM;
constexpr double kCrossingGuard = 1e-12;
// Rows with at most this many crossings are sorted by insertion and longer ones by std::sort; both
// use the same total-order comparison.
constexpr std::size_t kInsertionSortMax = 20;

// The outer ring's positions, or nothing when the document has none to offer.
std::optional<json::Value> outer_ring(json::Value polygon) {
  if (!polygon.is_object()) return std::nullopt;
  const auto coordinates = polygon.find("coordinates");
  // Only the first array of coordinates, the outer ring, is read; any holes after it are ignored.
  if (!coordinates || !coordinates->is_array() || coordinates->size() == 0) return std::nullopt;
  const json::Value ring = *coordinates->elements().begin();
  if (!ring.is_array() || ring.size() == 0) return std::nullopt;
  return ring;
}

// (lon, lat) of a position whose first two elements are numbers.
std::optional<MetrePoint> position(json::Value p) {
  // Elements after the second, such as an altitude, are ignored.
  if (!p.is_array() || p.size() < 2) return std::nullopt;
  auto it = p.elements().begin();
  const json::Value lon = *it;
  ++it;
  const json::Value lat = *it;
  if (!lon.is_number() || !lat.is_number()) return std::nullopt;
  return MetrePoint{lon.to_f64(), lat.to_f64()};
}

// Orders doubles as the IEEE total order does (−0.0 before +0.0); NaN never reaches it.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // For a negative double the arithmetic shift gives all ones, and the unsigned shift clears the
  // top bit, so the XOR flips every magnitude bit and more negative values get lower keys.
  // Positive values keep their bits. For example, −0.0 (bits INT64_MIN) maps to −1 and +0.0 maps
  // to 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void append_float(std::string& out, double v) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  text::append_double(out, v, text::FloatLayout::Canonical);
}

}  // namespace

std::optional<LocalRing> polygon_to_local_meters(json::Value polygon) {
  const auto ring = outer_ring(polygon);
  if (!ring) return std::nullopt;
  std::vector<MetrePoint> points;
  points.reserve(ring->size());
  for (const json::Value p : ring->elements()) {
    // Unusable positions are passed over here rather than refusing the ring.
    if (auto lonlat = position(p)) points.push_back(*lonlat);
  }
  if (points.size() < 2) return std::nullopt;
  // Only an exact repeat of the first position is removed.
  if (points.front() == points.back()) points.pop_back();
  // The origin is the bounding box's south-west corner: the minimum longitude and the minimum
  // latitude taken separately, which need not be one vertex.
  double lon0 = points.front()[0], lat0 = points.front()[1];
  for (const MetrePoint& p : points) {
    lon0 = std::min(lon0, p[0]);
    lat0 = std::min(lat0, p[1]);
  }
  const double a = lat0 * kDegToRad;
  // One cosine, taken at the southern edge, scales longitude for the whole ring. At lat0 = 60°, c
  // = 0.5, so a degree of longitude gives half the metres of a degree of latitude.
  const double c = std::cos(a);
  for (MetrePoint& p : points) {
    // The radian difference is taken first, then multiplied by the radius and the cosine; this
    // grouping fixes how each coordinate rounds.
    const double x = ((p[0] * kDegToRad - lon0 * kDegToRad) * kEarthRadius) * c;
    const double y = (p[1] * kDegToRad - a) * kEarthRadius;
    p = {x, y};
  }
  return LocalRing{std::move(points), lon0, lat0};
}

std::optional<GeoBounds> polygon_grid_bbox(json::Value polygon, std::uint64_t num_rows,
                                           std::uint64_t num_cols, double step_m) {
  if (num_rows == 0 || num_cols == 0) return std::nullopt;
  const auto ring = outer_ring(polygon);
  if (!ring) return std::nullopt;
  double lon0 = std::numeric_limits<double>::infinity();
  double lat0 = lon0;
  for (const json::Value p : ring->elements()) {
    const auto lonlat = position(p);
    // A single unusable position refuses the whole ring.
    if (!lonlat) return std::nullopt;
    lon0 = std::min(lon0, (*lonlat)[0]);
    lat0 = std::min(lat0, (*lonlat)[1]);
  }
  const double a = lat0 * kDegToRad;
  // Inverts the projection: num_cols × step_m metres divided by cos(lat0) × radius gives radians
  // east of lon0. For example, 10 columns of 100 m place max_lon 1000 / (cos(lat0)·R) radians past
  // lon0, converted back to degrees.
  const double max_lon =
      ((step_m * static_cast<double>(num_cols)) / (std::cos(a) * kEarthRadius) + lon0 * kDegToRad) *
      kRadToDeg;
  // Latitude needs no cosine: num_rows × step_m / R radians north of lat0.
  const double max_lat = ((step_m * static_cast<double>(num_rows)) / kEarthRadius + a) * kRadToDeg;
  return GeoBounds{lon0, lat0, max_lon, max_lat};
}

void scanline_crossings(std::span<const MetrePoint> ring, double y, std::vector<double>& out) {
  out.clear();
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const MetrePoint& pi = ring[i];
    // The partner of vertex i is the previous vertex, wrapping from 0 to the last, so the ring is
    // closed without a repeated point.
    const MetrePoint& pj = ring[i == 0 ? n - 1 : i - 1];
    // Half-open test: an edge counts only when y is below exactly one of its endpoints. A vertex
    // on the line is therefore counted once across its two edges, and horizontal edges never
    // count.
    if ((y < pi[1]) == (y < pj[1])) continue;
    // Interpolates along the edge from pi to where it meets y, with kCrossingGuard added to the y
    // difference.
    const double x = ((y - pi[1]) * (pj[0] - pi[0])) / ((pj[1] - pi[1]) + kCrossingGuard) + pi[0];
    // A NaN crossing, which only NaN coordinates can produce, is dropped so total_order_key never
    // sees one.
    if (!std::isnan(x)) out.push_back(x);
  }
  const auto before = [](double a, double b) { return total_order_key(a) < total_order_key(b); };
  if (out.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < out.size(); ++i) {
      const double v = out[i];
      std::size_t j = i;
      for (; j > 0 && before(v, out[j - 1]); --j) out[j] = out[j - 1];
      out[j] = v;
    }
  } else {
    std::sort(out.begin(), out.end(), before);
  }
}

void clip_cells(std::span<float> cells, const ClipGrid& g, std::span<const MetrePoint> ring) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  clip_runs(g, ring, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
    // Rows are cols cells apart, and clip_runs passes c0 < c1 ≤ g.cols. The cells must hold at
    // least rows × cols values.
    float* row = cells.data() + r * g.cols;
    std::fill(row + c0, row + c1, nan);
  });
}

Result<std::string, std::string> project_polygon_document(std::string_view polygon_json) {
  auto doc = json::parse(polygon_json);
  if (!doc) return fail(doc.error().message());
  const auto ring = polygon_to_local_meters(doc.value().root());
  // Unparsable text is refused with the parser's message. Documents without a ring, or with fewer
  // than two usable positions, all get this one message.
  if (!ring) return fail(std::string("invalid polygon: ring needs >= 2 vertices"));
  std::string out = "{\"polygon_meters\":[";
  for (std::size_t i = 0; i < ring->points.size(); ++i) {
    if (i != 0) out += ',';
    out += '[';
    append_float(out, ring->points[i][0]);
    out += ',';
    append_float(out, ring->points[i][1]);
    out += ']';
  }
  out += "],\"origin_lon\":";
  append_float(out, ring->origin_lon);
  out += ",\"origin_lat\":";
  append_float(out, ring->origin_lat);
  out += '}';
  return out;
}

Result<std::string, std::string> grid_bounds_document(std::string_view polygon_json,
                                                      std::uint64_t num_rows,
                                                      std::uint64_t num_cols,
                                                      std::string_view config_json) {
  auto polygon = json::parse(polygon_json);
  if (!polygon) return fail(polygon.error().message());
  auto config_doc = json::parse(config_json);
  if (!config_doc) return fail(config_doc.error().message());
  auto config = read_tiling_config(config_doc.value().root());
  if (!config) return fail(config.error().message());
  const auto b =
      polygon_grid_bbox(polygon.value().root(), num_rows, num_cols, config.value().step_m);
  if (!b) return fail(std::string("invalid polygon or empty grid"));
  std::string out = "{\"min_lon\":";
  append_float(out, b->min_lon);
  out += ",\"min_lat\":";
  append_float(out, b->min_lat);
  out += ",\"max_lon\":";
  append_float(out, b->max_lon);
  out += ",\"max_lat\":";
  append_float(out, b->max_lat);
  out += '}';
  return out;
}

Result<std::string, std::string> clip_grid_document(std::string_view grid_bin, std::uint64_t rows,
                                                    std::uint64_t cols,
                                                    std::string_view polygon_meters_json,
                                                    double origin_x, double origin_y,
                                                    double cell_size_m) {
  auto cells = decode_grid_bin(grid_bin, rows, cols);
  if (!cells) return fail(cells.error().message());
  auto ring = json::read_typed<std::vector<MetrePoint>>(polygon_meters_json);
  if (!ring) return fail(ring.error().message());
  std::vector<float>& values = cells.value();
  // The centre of cell (r, c) is ((c + 0.5)·size + origin_x, (r + 0.5)·size + origin_y), so the
  // origin is the grid's south-west corner.
  clip_cells(values, {rows, cols, origin_x, origin_y, cell_size_m}, ring.value());

  // The floats are encoded straight from memory, so the machine's byte order must be the wire's.
  static_assert(std::endian::native == std::endian::little, "the grid wire is little-endian");
  std::string out = "{\"rows\":";
  text::append_u64(out, rows);
  out += ",\"cols\":";
  text::append_u64(out, cols);
  out += ",\"data_bin\":\"";
  const std::size_t head = out.size();
  const std::size_t bytes = values.size() * sizeof(float);
  // The output is sized to the exact encoded length first, so encode_into writes in place. For
  // example, 3 × 4 cells are 48 bytes, which encode to 64 characters.
  out.resize(head + base64::encoded_length(bytes));
  base64::encode_into({reinterpret_cast<const std::uint8_t*>(values.data()), bytes},
                      out.data() + head);
  out += "\"}";
  return out;
}

}  // namespace om::tiling
