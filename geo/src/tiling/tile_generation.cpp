/*
 * Validates an area polygon and lays a grid of fixed-size inference tiles over its bounding box,
 * answering in JSON text. The grid step comes from the tiling preset, and a cheap estimate of the
 * cell count is checked against the tile limit before anything is allocated. Per-row crossing
 * lists and per-column edge candidates let each tile's touch test reuse work shared across its row
 * and column. Each tile gets a name-based UUID from SHA-1 over the tile namespace, the ring text
 * and ":row:col", extending a copied hash state so the ring prefix is hashed once. After every
 * tile is written, too many non-empty tiles replaces the whole answer with a refusal.
 */
#include "tiling/tile_generation.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "core/fault_seams.h"
#include "frames/local_frame.h"
#include "hash/digest_context.h"
#include "json/json_reader.h"
#include "text/number_text.h"
#include "tiling/tiling_config.h"

namespace om::tiling {
namespace {

using frames::kEarthRadiusM;
constexpr double kDegPerRad = frames::kRadToDeg;
constexpr double kRadPerDeg = frames::kDegToRad;
// Added to every straddling edge's latitude difference in both crossing formulas, point_in_ring
// and LatitudeCrossings, so the two give the same crossings.
constexpr double kRayEpsilon = 1e-12;
// The emitted tile size in metres on both axes; half_lon below uses half of it, 256 m.
constexpr double kInferenceSideM = 512.0;

// The standard DNS namespace of name-based UUIDs.
constexpr Uuid kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Owns one OpenSSL SHA-1 context. Copying duplicates the running state, so a shared prefix can be
// hashed once and extended per tile. Assignment is deleted so no two objects ever free the same
// context.
class Sha1 {
 public:
  Sha1() : ctx_(hash::started_digest(EVP_sha1())) {}
  Sha1(const Sha1& from) : ctx_(hash::copied_digest(from.ctx_)) {}
  Sha1& operator=(const Sha1&) = delete;
  ~Sha1() { EVP_MD_CTX_free(ctx_); }
  void update(const void* p, std::size_t n) {
    // Zero-length updates are skipped, so an empty name adds nothing.
    if (n > 0) hash::check_digest_step(EVP_DigestUpdate(ctx_, p, n));
  }
  // Finalises the digest, so each object yields one UUID; the success check also requires at least
  // 16 digest bytes.
  Uuid finish_uuid() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    hash::check_digest_step(EVP_DigestFinal_ex(ctx_, d, &len) == 1 && len >= 16 ? 1 : 0);
    Uuid u;
    // Only the first 16 of the 20 SHA-1 bytes are kept.
    std::copy(d, d + 16, u.begin());
    // Byte 6 gets version nibble 5 and byte 8 the variant bits 10, as name-based UUIDs require.
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
    return u;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The namespace bytes are hashed before the name, so the same name under different namespaces
// gives different ids.
Uuid uuid_v5(const Uuid& ns, std::string_view name) {
  Sha1 h;
  h.update(ns.data(), ns.size());
  h.update(name.data(), name.size());
  return h.finish_uuid();
}

void append_uuid_text(std::string& out, const Uuid& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t k = 0; k < 16; ++k) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, in lowercase hex.
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += kHex[u[k] >> 4];
    out += kHex[u[k] & 0x0F];
  }
}

void append_fixed5(std::string& out, double v) {
  // 400 bytes hold any finite double in fixed notation with 5 decimals, whose integer part has at
  // most 309 digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
  out.append(buf, r.ptr);
}

// Floats to u64, saturating; the values here are never below 0 nor NaN.
std::uint64_t saturating_u64(double v) {
  // Written as !(v < 2^64) so that NaN also saturates; 2^64 is the first value a u64 cannot hold.
  if (!(v < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return v <= 0.0 ? 0 : static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  // A product that would wrap becomes the maximum, so a limit product never wraps to a small
  // bound.
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

struct LatLon {
  double lat, lon;
};

// Even-odd with a ray towards the east, the 1e-12 added to every straddling edge's latitude
// difference.
bool point_in_ring(const std::vector<LatLon>& v, double lat, double lon) {
  bool inside = false;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const LatLon& a = v[i];
    // g is the previous vertex, wrapping to the last, so every ring edge g→a is tested once.
    const LatLon& g = v[i == 0 ? n - 1 : i - 1];
    // The half-open test counts a vertex lying exactly on the latitude on one side only, so two
    // edges sharing it do not both flip.
    if ((lat < a.lat) != (lat < g.lat)) {
      // x is the edge's longitude at this latitude; the parity flips only if it lies strictly east
      // of the point.
      const double x = ((lat - a.lat) * (g.lon - a.lon)) / ((g.lat - a.lat) + kRayEpsilon) + a.lon;
      if (x > lon) inside = !inside;
    }
  }
  return inside;
}

// The ray crossings of one latitude, sorted: a point at that latitude is inside when an odd
// number of them lie strictly east of it. NaN crossings never flip and are left out.
struct LatitudeCrossings {
  std::vector<double> xs;
  void build(const std::vector<LatLon>& v, double lat) {
    xs.clear();
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
      const LatLon& a = v[i];
      const LatLon& g = v[i == 0 ? n - 1 : i - 1];
      if ((lat < a.lat) != (lat < g.lat)) {
        const double x =
            ((lat - a.lat) * (g.lon - a.lon)) / ((g.lat - a.lat) + kRayEpsilon) + a.lon;
        // Matches point_in_ring, where a NaN x never satisfies x > lon.
        if (!std::isnan(x)) xs.push_back(x);
      }
    }
    std::sort(xs.begin(), xs.end());
  }
  bool inside(double lon) const {
    // upper_bound finds the first crossing above lon, so east counts crossings strictly east.
    // Crossings {1, 3, 5} at lon 2 give 2, which is outside; at lon 4 they give 1, which is
    // inside.
    const auto east = xs.end() - std::upper_bound(xs.begin(), xs.end(), lon);
    return (east & 1) != 0;
  }
};

// Ring edges k (from vertex k-1 to vertex k, edge 0 closing from n-1) whose closed range along
// one axis holds a line: the only ones that can meet an axis-parallel box edge on that line.
// A proper crossing needs the ring edge strictly on both sides of the line (those orientations
// are exact products of exact-signed differences), and a collinear touch needs an endpoint in
// the other's closed box.
void edges_on_line(const std::vector<LatLon>& v, bool along_lat, double line,
                   std::vector<std::uint32_t>& out) {
  out.clear();
  const std::size_t n = v.size();
  for (std::size_t k = 0; k < n; ++k) {
    // Edge k ends at vertex k and starts at the previous one, the numbering box_edge_met reads
    // back.
    const LatLon& a = v[k == 0 ? n - 1 : k - 1];
    const LatLon& b = v[k];
    const double p = along_lat ? a.lat : a.lon, q = along_lat ? b.lat : b.lon;
    // The comparison is closed, so an edge with an endpoint exactly on the line, or one lying
    // along it, stays a candidate.
    if (std::min(p, q) <= line && line <= std::max(p, q)) out.push_back(static_cast<std::uint32_t>(k));
  }
}

bool box_edge_met(const std::vector<LatLon>& v, const std::vector<std::uint32_t>& candidates,
                  double q1_lat, double q1_lon, double q2_lat, double q2_lon) {
  const std::size_t n = v.size();
  for (const std::uint32_t k : candidates) {
    const LatLon& a = v[k == 0 ? n - 1 : k - 1];
    const LatLon& b = v[k];
    // Ring edge k is passed as the first segment, as in tile_touches_polygon.
    if (tile_edge_crossing(a.lat, a.lon, b.lat, b.lon, q1_lat, q1_lon, q2_lat, q2_lon)) return true;
  }
  return false;
}

// Per-row facts every tile of the row shares.
struct RowPlan {
  // Centre latitude and the box's south and north latitudes.
  double lat_c, lat_lo, lat_hi;
  LatitudeCrossings centre, south, north;
  std::vector<double> vertex_lons;  // of vertices inside the row's closed latitude band, sorted
  std::vector<std::uint32_t> south_edges, north_edges;
};

struct ColumnPlan {
  double lon_c, lon_lo, lon_hi;
  std::vector<std::uint32_t> west_edges, east_edges;
};

// Runs the checks of tile_touches_polygon in the same order from the row and column plans: centre
// inside, any vertex in the box, any box corner inside, then ring edges against the four box
// edges.
bool tile_touches(const std::vector<LatLon>& v, const RowPlan& r, const ColumnPlan& c) {
  if (r.centre.inside(c.lon_c)) return true;
  // The listed vertices already lie in the row's latitude band, so a first longitude at or above
  // lon_lo that is also at most lon_hi means a vertex inside the closed box.
  const auto it = std::lower_bound(r.vertex_lons.begin(), r.vertex_lons.end(), c.lon_lo);
  if (it != r.vertex_lons.end() && *it <= c.lon_hi) return true;
  if (r.south.inside(c.lon_lo) || r.south.inside(c.lon_hi) || r.north.inside(c.lon_hi) ||
      r.north.inside(c.lon_lo)) {
    return true;
  }
  // Each box edge is tested only against ring edges whose range covers its line: south and north
  // candidates come from the row, east and west from the column.
  return box_edge_met(v, r.south_edges, r.lat_lo, c.lon_lo, r.lat_lo, c.lon_hi) ||
         box_edge_met(v, c.east_edges, r.lat_lo, c.lon_hi, r.lat_hi, c.lon_hi) ||
         box_edge_met(v, r.north_edges, r.lat_hi, c.lon_hi, r.lat_hi, c.lon_lo) ||
         box_edge_met(v, c.west_edges, r.lat_hi, c.lon_lo, r.lat_lo, c.lon_lo);
}

void append_float(std::string& out, double v) {
  text::append_double(out, v, text::FloatLayout::Canonical);
}

// {"kind":…,"{count_key}":count,"limit":…,"family":…,"step_m":…[,"min_override":…],"ok":false}
std::string grid_refusal(std::string_view kind, std::string_view count_key, std::uint64_t count,
                         std::uint64_t limit, const TilingPreset& preset,
                         std::optional<std::uint64_t> min_override) {
  std::string out = "{\"kind\":\"";
  out += kind;
  out += "\",\"";
  out += count_key;
  out += "\":";
  text::append_u64(out, count);
  out += ",\"limit\":";
  text::append_u64(out, limit);
  out += ",\"family\":\"";
  out += family_name(preset.family);
  out += "\",\"step_m\":";
  append_float(out, preset.config.step_m);
  if (min_override) {
    out += ",\"min_override\":";
    text::append_u64(out, *min_override);
  }
  out += ",\"ok\":false}";
  return out;
}

}  // namespace

// std::call_once makes the first caller derive the namespace from the DNS namespace and
// kTileNamespaceDnsName; every later call, from any thread, returns the same stored bytes.
const Uuid& tile_id_namespace() {
  static std::once_flag once;
  static Uuid ns;
  std::call_once(once, [] { ns = uuid_v5(kDnsNamespace, kTileNamespaceDnsName); });
  return ns;
}

std::string uuid_v5_text(const Uuid& ns, std::string_view name) {
  std::string out;
  append_uuid_text(out, uuid_v5(ns, name));
  return out;
}

// Latitude comes before longitude in each pair, each with 5 decimals, and pairs are joined by ';':
// lon 2.5, lat 48.1 gives 48.10000,2.50000.
std::string ring_identifier_text(const std::vector<LonLat>& vertices) {
  std::string out;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    if (k > 0) out += ';';
    append_fixed5(out, vertices[k].lat);
    out += ',';
    append_fixed5(out, vertices[k].lon);
  }
  return out;
}

// The name is the ring text followed by :row:col. generate_tiles_for_polygon builds the same name
// by extending a copied hash, so its ids equal tile_uuid(ring_text, r, c).
std::string tile_uuid(std::string_view ring_text, std::uint64_t row, std::uint64_t col) {
  std::string name(ring_text);
  name += ':';
  text::append_u64(name, row);
  name += ':';
  text::append_u64(name, col);
  return uuid_v5_text(tile_id_namespace(), name);
}

bool tile_edge_crossing(double p1_lat, double p1_lon, double p2_lat, double p2_lon,
                        double q1_lat, double q1_lon, double q2_lat, double q2_lon) {
  // Latitude takes the x role. Swapping the axes negates every orientation and leaves the boxes
  // alike, so the answer matches the longitude-first order.
  return segments_meet(p1_lat, p1_lon, p2_lat, p2_lon, q1_lat, q1_lon, q2_lat, q2_lon);
}

bool tile_touches_polygon(const std::vector<LonLat>& vertices, double lat_c, double lon_c,
                          const LatLonBox& b) {
  std::vector<LatLon> v;
  v.reserve(vertices.size());
  for (const LonLat& p : vertices) v.push_back({p.lat, p.lon});
  if (point_in_ring(v, lat_c, lon_c)) return true;
  // Any ring vertex inside the closed box.
  for (const LatLon& p : v) {
    if (b.lat_lo <= p.lat && p.lat <= b.lat_hi && b.lon_lo <= p.lon && p.lon <= b.lon_hi) return true;
  }
  // Any box corner inside the ring.
  if (point_in_ring(v, b.lat_lo, b.lon_lo) || point_in_ring(v, b.lat_lo, b.lon_hi) ||
      point_in_ring(v, b.lat_hi, b.lon_hi) || point_in_ring(v, b.lat_hi, b.lon_lo)) {
    return true;
  }
  const std::size_t n = v.size();
  const LatLon corners[4] = {{b.lat_lo, b.lon_lo}, {b.lat_lo, b.lon_hi}, {b.lat_hi, b.lon_hi},
                             {b.lat_hi, b.lon_lo}};
  // Ring edges run from vertex k − 1 to vertex k, the last closing back to vertex 0, and each is
  // tested against the box edges south, east, north and west.
  for (std::size_t k = 1; k <= n; ++k) {
    const LatLon& a = v[k - 1];
    const LatLon& c = v[k == n ? 0 : k];
    for (int e = 0; e < 4; ++e) {
      const LatLon& q1 = corners[e];
      const LatLon& q2 = corners[(e + 1) % 4];
      if (tile_edge_crossing(a.lat, a.lon, c.lat, c.lon, q1.lat, q1.lon, q2.lat, q2.lon)) {
        return true;
      }
    }
  }
  return false;
}

Result<std::string, json::JsonError> generate_tiles_for_polygon(
    std::string_view polygon_json, std::optional<std::string_view> analysis_type,
    std::optional<std::uint64_t> max_tiles_override) {
  auto doc = json::parse(polygon_json);
  // Unparseable text is the only error result; a polygon that parses but breaks a rule comes back
  // as ok-false JSON text.
  if (!doc.ok()) return fail(std::move(doc).error());
  PolygonVerdict verdict = validate_polygon_core(doc.value().root());
  if (!verdict.ok()) return polygon_refusal_json(verdict.refusal);

  const TilingPreset preset = tiling_preset(analysis_type);
  const double step = preset.config.step_m;
  // Without an override the default limit applies. A limit of 0 refuses every polygon, because the
  // estimate is at least 1.
  const std::uint64_t limit = max_tiles_override.value_or(kDefaultTileLimit);

  // The accepted ring is counter-clockwise and holds at least four positions, so after dropping
  // the closing one at least three vertices remain and ring[0] exists.
  std::vector<LonLat>& ring = verdict.accepted->positions;
  ring.pop_back();  // the closing position
  std::vector<LatLon> v;
  v.reserve(ring.size());
  double min_lat = ring[0].lat, max_lat = ring[0].lat, min_lon = ring[0].lon, max_lon = ring[0].lon;
  for (const LonLat& p : ring) {
    v.push_back({p.lat, p.lon});
    min_lat = std::min(min_lat, p.lat);
    max_lat = std::max(max_lat, p.lat);
    min_lon = std::min(min_lon, p.lon);
    max_lon = std::max(max_lon, p.lon);
  }

  // One grid step of latitude in degrees: the step's arc on the Earth radius.
  const double dlat = step / kEarthRadiusM * kDegPerRad;
  // The longitude span over the latitude step: never fewer columns than the real grid has.
  const double est_rows = std::max(std::ceil((max_lat - min_lat) / dlat), 1.0);
  const double est_cols = std::max(std::ceil((max_lon - min_lon) / dlat), 1.0);
  // Saturated to u64, so a huge product compares as too large rather than wrapping.
  const std::uint64_t estimate = saturating_u64(est_rows * est_cols);
  // Refused before any grid allocation when the estimate exceeds the limit's cell budget or the
  // absolute cell bound.
  if (estimate > saturating_mul(kEstimatedCellsPerTile, limit) || estimate > kMaxGridCells) {
    // The smallest limit whose budget holds the estimate: with E cells per tile, an estimate of 2E
    // + 1 gives 3.
    const std::uint64_t min_override =
        estimate / kEstimatedCellsPerTile + (estimate % kEstimatedCellsPerTile != 0 ? 1 : 0);
    return grid_refusal("bbox_too_large", "estimate", estimate, limit, preset, min_override);
  }

  const double lat0 = min_lat, lon0 = min_lon;
  // Metres per radian of longitude at the southern bound; the longitude spacing is fixed there for
  // the whole grid.
  const double east_scale = std::cos(lat0 * kRadPerDeg) * kEarthRadiusM;
  const std::uint64_t rows = std::max<std::uint64_t>(saturating_u64(std::ceil((max_lat - lat0) / dlat)), 1);
  const double dlon = step / east_scale * kDegPerRad;
  const std::uint64_t cols = std::max<std::uint64_t>(saturating_u64(std::ceil((max_lon - lon0) / dlon)), 1);
  // Half the 512 m tile side, in degrees of longitude at lat0.
  const double half_lon = 256.0 / east_scale * kDegPerRad;
  // The estimate bounds the grid; kept as a check because the allocation below trusts it. A grid
  // past it is our own fault, never memory's.
  if (saturating_mul(rows, cols) > estimate || fault_seam_on(FaultSeam::TileGridBound)) {
    // Thrown, not returned; nothing in this function catches it.
    throw std::logic_error("internal error: the tile grid outgrew its estimate");
  }

  const std::string ring_text = ring_identifier_text(ring);
  // Hashes the namespace bytes and the ring text once; each tile copies this state and adds only
  // :r:c.
  Sha1 ring_hash;
  ring_hash.update(tile_id_namespace().data(), 16);
  ring_hash.update(ring_text.data(), ring_text.size());

  // Column plans are built once for all rows: the centre, the box longitudes, and the ring edges
  // reaching each box side's meridian.
  std::vector<ColumnPlan> columns(cols);
  for (std::uint64_t c = 0; c < cols; ++c) {
    ColumnPlan& cp = columns[c];
    cp.lon_c = (static_cast<double>(c) + 0.5) * dlon + lon0;
    cp.lon_lo = cp.lon_c - half_lon;
    cp.lon_hi = cp.lon_c + half_lon;
    edges_on_line(v, false, cp.lon_lo, cp.west_edges);
    edges_on_line(v, false, cp.lon_hi, cp.east_edges);
  }

  std::string out = "{\"ok\":true,\"tiles\":[";
  std::uint64_t non_empty = 0;
  RowPlan rp;
  std::string name;
  for (std::uint64_t r = 0; r < rows; ++r) {
    // Row centres sit half a step above the southern bound, with the box spanning
    // kHalfInferenceLat either side.
    rp.lat_c = (static_cast<double>(r) + 0.5) * dlat + lat0;
    rp.lat_lo = rp.lat_c - kHalfInferenceLat;
    rp.lat_hi = rp.lat_c + kHalfInferenceLat;
    rp.centre.build(v, rp.lat_c);
    rp.south.build(v, rp.lat_lo);
    rp.north.build(v, rp.lat_hi);
    // The row plan's vectors are cleared and refilled for each row, keeping their capacity.
    rp.vertex_lons.clear();
    for (const LatLon& p : v) {
      if (rp.lat_lo <= p.lat && p.lat <= rp.lat_hi) rp.vertex_lons.push_back(p.lon);
    }
    std::sort(rp.vertex_lons.begin(), rp.vertex_lons.end());
    edges_on_line(v, true, rp.lat_lo, rp.south_edges);
    edges_on_line(v, true, rp.lat_hi, rp.north_edges);

    // The output holds one array per row, with one object per column for every cell, empty or not.
    if (r > 0) out += ',';
    out += '[';
    for (std::uint64_t c = 0; c < cols; ++c) {
      const ColumnPlan& cp = columns[c];
      const bool touches = tile_touches(v, rp, cp);
      non_empty += touches ? 1 : 0;
      name.clear();
      name += ':';
      text::append_u64(name, r);
      name += ':';
      text::append_u64(name, c);
      // Copies the ring state, so each tile id costs only the short name update.
      Sha1 h(ring_hash);
      h.update(name.data(), name.size());
      if (c > 0) out += ',';
      out += "{\"tileId\":\"";
      append_uuid_text(out, h.finish_uuid());
      out += touches ? "\",\"empty\":false" : "\",\"empty\":true";
      out += ",\"centroid\":{\"latitude\":";
      append_float(out, rp.lat_c);
      out += ",\"longitude\":";
      append_float(out, cp.lon_c);
      out += "},\"size\":{\"x\":";
      append_float(out, kInferenceSideM);
      out += ",\"y\":";
      append_float(out, kInferenceSideM);
      out += "}}";
    }
    out += ']';
  }
  out += "]}";

  // Checked after the whole grid is written, so an over-limit polygon still pays for the full pass
  // and the built text is discarded.
  if (non_empty > limit) {
    return grid_refusal("too_many_non_empty", "count", non_empty, limit, preset, std::nullopt);
  }
  return out;
}

}  // namespace om::tiling
