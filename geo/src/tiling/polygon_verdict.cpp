#include "tiling/polygon_verdict.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/error_table.h"
#include "core/parallel.h"
#include "json/json_reader.h"
#include "text/number_text.h"

namespace om::tiling {
namespace {

// The rule names: the verdict's `kind`.
constexpr ErrorRow<PolygonRule> kRules[] = {
    {PolygonRule::NotObject, "not_object"},
    {PolygonRule::MissingType, "missing_type"},
    {PolygonRule::MissingCoordinates, "missing_coordinates"},
    {PolygonRule::WrongType, "wrong_type"},
    {PolygonRule::CoordinatesNotList, "coordinates_not_list"},
    {PolygonRule::MultipleRings, "multiple_rings"},
    {PolygonRule::RingNotList, "ring_not_list"},
    {PolygonRule::TooFewPositions, "too_few_positions"},
    {PolygonRule::PositionNotPair, "position_not_pair"},
    {PolygonRule::NotClosed, "not_closed"},
    {PolygonRule::LonOutOfRange, "lon_out_of_range"},
    {PolygonRule::LatOutOfRange, "lat_out_of_range"},
    {PolygonRule::SelfIntersection, "self_intersection"},
    {PolygonRule::ZeroArea, "zero_area"},
};

PolygonVerdict refused(PolygonRule rule, std::uint64_t index = 0) {
  PolygonVerdict v;
  v.refusal = PolygonRefusal{rule, index};
  return v;
}

double coordinate(json::Value v) {
  return v.is_number() ? v.to_f64() : std::numeric_limits<double>::quiet_NaN();
}

double orient(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

bool in_box(double px, double py, double ax, double ay, double bx, double by) {
  return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
         py <= std::max(ay, by);
}

struct EdgeBox {
  double lo[2];
  double hi[2];
};

// Edge k runs from vertex k to vertex k + 1, the last one back to vertex 0.
struct RingEdges {
  const std::vector<LonLat>& ring;
  std::size_t n;  // vertices, the closing position dropped
  const LonLat& from(std::size_t k) const { return ring[k]; }
  const LonLat& to(std::size_t k) const { return ring[k + 1 == n ? 0 : k + 1]; }
  bool meet(std::size_t i, std::size_t j) const {
    const LonLat &p1 = from(i), &p2 = to(i), &q1 = from(j), &q2 = to(j);
    return segments_meet(p1.lon, p1.lat, p2.lon, p2.lat, q1.lon, q1.lat, q2.lon, q2.lat);
  }
  EdgeBox box(std::size_t k) const {
    const LonLat &a = from(k), &b = to(k);
    return {{std::min(a.lon, b.lon), std::min(a.lat, b.lat)},
            {std::max(a.lon, b.lon), std::max(a.lat, b.lat)}};
  }
  // Pairs that are compared at all: not adjacent, and not the two edges around vertex 0.
  bool comparable(std::size_t i, std::size_t j) const {
    return j >= i + 2 && !(i == 0 && j == n - 1);
  }
};

bool boxes_overlap(const EdgeBox& a, const EdgeBox& b) {
  return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1];
}

// Below this many edges the plain double loop is cheaper than sorting.
constexpr std::size_t kSweepFromEdges = 48;

}  // namespace

std::string_view polygon_rule_name(PolygonRule rule) { return row_text<kRules>(rule); }

bool segments_meet(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y,
                   double q2x, double q2y) {
  const double o1 = orient(p1x, p1y, p2x, p2y, q1x, q1y);
  const double o2 = orient(p1x, p1y, p2x, p2y, q2x, q2y);
  if (o1 == 0 && in_box(q1x, q1y, p1x, p1y, p2x, p2y)) return true;
  if (o2 == 0 && in_box(q2x, q2y, p1x, p1y, p2x, p2y)) return true;
  const bool opposite12 = (o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0);
  // Without opposite signs on this side only the collinear touches of p1 and p2 remain, and those
  // need the point inside q's box: the other two orientations are formed only when they can
  // decide. Same answer as testing all four in the written order.
  if (!opposite12) {
    if (in_box(p1x, p1y, q1x, q1y, q2x, q2y) && orient(q1x, q1y, q2x, q2y, p1x, p1y) == 0) return true;
    if (in_box(p2x, p2y, q1x, q1y, q2x, q2y) && orient(q1x, q1y, q2x, q2y, p2x, p2y) == 0) return true;
    return false;
  }
  const double o3 = orient(q1x, q1y, q2x, q2y, p1x, p1y);
  const double o4 = orient(q1x, q1y, q2x, q2y, p2x, p2y);
  if ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)) return true;
  if (o3 == 0 && in_box(p1x, p1y, q1x, q1y, q2x, q2y)) return true;
  if (o4 == 0 && in_box(p2x, p2y, q1x, q1y, q2x, q2y)) return true;
  return false;
}

std::optional<EdgePair> ring_self_intersection_pairwise(const std::vector<LonLat>& ring) {
  if (ring.size() < 2) return std::nullopt;
  const RingEdges edges{ring, ring.size() - 1};
  const std::size_t n = edges.n;
  std::vector<EdgeBox> boxes(n);
  for (std::size_t k = 0; k < n; ++k) boxes[k] = edges.box(k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (!edges.comparable(i, j) || !boxes_overlap(boxes[i], boxes[j])) continue;
      if (edges.meet(i, j)) return EdgePair{i, j};
    }
  }
  return std::nullopt;
}

// Sort and sweep over the edge boxes along the axis on which they overlap least: every pair
// whose boxes overlap is met once, and the smallest (i, j) that meets is kept, so the answer is
// the double loop's first pair. Pairs not below the best one found are never tested. The sweep
// positions are cut into blocks that run side by side, each keeping its own best; the smallest
// of those is the answer whatever the scheduling.
std::optional<EdgePair> ring_self_intersection(const std::vector<LonLat>& ring) {
  if (ring.size() < 2) return std::nullopt;
  const std::size_t n = ring.size() - 1;
  if (n < kSweepFromEdges) return ring_self_intersection_pairwise(ring);
  const RingEdges edges{ring, n};
  std::vector<EdgeBox> boxes(n);
  for (std::size_t k = 0; k < n; ++k) boxes[k] = edges.box(k);

  // The axis whose extents are smallest against its spread keeps the sweep window short.
  double crowding[2];
  for (int a = 0; a < 2; ++a) {
    double lo = boxes[0].lo[a], hi = boxes[0].hi[a], extents = 0;
    for (const EdgeBox& b : boxes) {
      lo = std::min(lo, b.lo[a]);
      hi = std::max(hi, b.hi[a]);
      extents += b.hi[a] - b.lo[a];
    }
    crowding[a] = hi > lo ? extents / (hi - lo) : std::numeric_limits<double>::infinity();
  }
  const int axis = crowding[1] < crowding[0] ? 1 : 0;
  const int other = 1 - axis;

  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].lo[axis] < boxes[b].lo[axis] || (boxes[a].lo[axis] == boxes[b].lo[axis] && a < b);
  });
  // The boxes in sweep order, one array per bound, so the window scan reads memory in order.
  std::vector<double> lo_a(n), hi_a(n), lo_o(n), hi_o(n);
  for (std::size_t p = 0; p < n; ++p) {
    const EdgeBox& b = boxes[order[p]];
    lo_a[p] = b.lo[axis];
    hi_a[p] = b.hi[axis];
    lo_o[p] = b.lo[other];
    hi_o[p] = b.hi[other];
  }

  constexpr std::size_t kBlock = 2048;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::optional<EdgePair>> block_best(blocks);
  parallel_for(ExecutionPolicy::Parallel, blocks, [&](std::size_t blk) {
    std::optional<EdgePair> best;
    const std::size_t end = std::min(n, (blk + 1) * kBlock);
    for (std::size_t p = blk * kBlock; p < end; ++p) {
      const std::uint32_t e = order[p];
      const double e_hi = hi_a[p], e_lo_o = lo_o[p], e_hi_o = hi_o[p];
      for (std::size_t q = p + 1; q < n && lo_a[q] <= e_hi; ++q) {
        if (lo_o[q] > e_hi_o || e_lo_o > hi_o[q]) continue;
        const std::uint32_t f = order[q];
        const std::size_t i = std::min(e, f), j = std::max(e, f);
        if (!edges.comparable(i, j)) continue;
        if (best && (i > best->i || (i == best->i && j >= best->j))) continue;
        if (edges.meet(i, j)) best = EdgePair{i, j};
      }
    }
    block_best[blk] = best;
  });
  std::optional<EdgePair> best;
  for (const auto& b : block_best) {
    if (b && (!best || b->i < best->i || (b->i == best->i && b->j < best->j))) best = b;
  }
  return best;
}

double ring_signed_area(const std::vector<LonLat>& ring) {
  if (ring.size() < 2) return 0.0;
  const std::size_t n = ring.size() - 1;
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const LonLat& a = ring[k];
    const LonLat& b = ring[k + 1 == n ? 0 : k + 1];
    sum += a.lon * b.lat - b.lon * a.lat;
  }
  return 0.5 * sum;
}

PolygonVerdict validate_polygon_core(json::Value document) {
  if (!document.is_object()) return refused(PolygonRule::NotObject);
  const auto type = document.find("type");
  if (!type) return refused(PolygonRule::MissingType);
  const auto coordinates = document.find("coordinates");
  if (!coordinates) return refused(PolygonRule::MissingCoordinates);
  if (!type->is_string() || type->as_string() != "Polygon") return refused(PolygonRule::WrongType);
  if (!coordinates->is_array()) return refused(PolygonRule::CoordinatesNotList);
  if (coordinates->size() != 1) return refused(PolygonRule::MultipleRings);
  const json::Value ring = *coordinates->elements().begin();
  if (!ring.is_array()) return refused(PolygonRule::RingNotList);
  if (ring.size() < 4) return refused(PolygonRule::TooFewPositions);

  std::vector<LonLat> positions;
  positions.reserve(ring.size());
  for (const json::Value position : ring.elements()) {
    if (!position.is_array() || position.size() < 2) {
      return refused(PolygonRule::PositionNotPair, positions.size());
    }
    auto it = position.elements().begin();
    const double lon = coordinate(*it);
    ++it;
    positions.push_back({lon, coordinate(*it)});
  }

  const LonLat &first = positions.front(), &last = positions.back();
  if (!(first.lon == last.lon) || !(first.lat == last.lat)) return refused(PolygonRule::NotClosed);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    // Written so that NaN fails both.
    if (!(std::fabs(positions[k].lon) <= 180.0)) return refused(PolygonRule::LonOutOfRange, k);
    if (!(std::fabs(positions[k].lat) <= 90.0)) return refused(PolygonRule::LatOutOfRange, k);
  }

  if (const auto pair = ring_self_intersection(positions)) {
    PolygonVerdict v;
    v.refusal = PolygonRefusal{PolygonRule::SelfIntersection, 0, pair->i, pair->j};
    return v;
  }
  const double area = ring_signed_area(positions);
  if (area == 0.0) return refused(PolygonRule::ZeroArea);
  PolygonVerdict v;
  v.accepted = AcceptedRing{std::move(positions), area < 0.0};
  if (v.accepted->reversed) {
    std::reverse(v.accepted->positions.begin(), v.accepted->positions.end());
  }
  return v;
}

void polygon_refusal_object(const PolygonRefusal& refusal, std::string& out) {
  out += "\"kind\":\"";
  out += polygon_rule_name(refusal.rule);
  out += '"';
  switch (refusal.rule) {
    case PolygonRule::PositionNotPair:
    case PolygonRule::LonOutOfRange:
    case PolygonRule::LatOutOfRange:
      out += ",\"index\":";
      text::append_u64(out, refusal.index);
      break;
    case PolygonRule::SelfIntersection:
      out += ",\"i\":";
      text::append_u64(out, refusal.i);
      out += ",\"j\":";
      text::append_u64(out, refusal.j);
      break;
    default:
      break;
  }
}

std::string polygon_refusal_json(const PolygonRefusal& refusal) {
  std::string out = "{";
  polygon_refusal_object(refusal, out);
  out += ",\"ok\":false}";
  return out;
}

Result<std::string, json::JsonError> validate_polygon(std::string_view polygon_json) {
  auto doc = json::parse(polygon_json);
  if (!doc.ok()) return fail(std::move(doc).error());
  const PolygonVerdict verdict = validate_polygon_core(doc.value().root());
  if (!verdict.ok()) return polygon_refusal_json(verdict.refusal);
  return std::string(verdict.accepted->reversed ? "{\"ok\":true,\"reversed\":true}"
                                                : "{\"ok\":true,\"reversed\":false}");
}

}  // namespace om::tiling
