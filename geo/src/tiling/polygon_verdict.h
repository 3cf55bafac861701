#pragma once
// The verdict on an area polygon: the first rule it breaks with the indices that locate the
// fault in the caller's own coordinates, or the accepted ring turned counter-clockwise. The
// kernel never words the message; the host composes it from the verdict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"

namespace om::tiling {

// Rule names in the order they are tested; the first that applies is the verdict.
enum class PolygonRule : std::uint8_t {
  NotObject,
  MissingType,
  MissingCoordinates,
  WrongType,
  CoordinatesNotList,
  MultipleRings,
  RingNotList,
  TooFewPositions,
  PositionNotPair,
  NotClosed,
  LonOutOfRange,
  LatOutOfRange,
  SelfIntersection,
  ZeroArea,
  Count,
};

std::string_view polygon_rule_name(PolygonRule rule);

struct PolygonRefusal {
  PolygonRule rule;
  std::uint64_t index = 0;  // the position, for the pair and range rules
  std::uint64_t i = 0;      // the two edges, for self-intersection
  std::uint64_t j = 0;
};

// One ring position: longitude then latitude (further elements are read but never used).
struct LonLat {
  double lon;
  double lat;
};

struct AcceptedRing {
  std::vector<LonLat> positions;  // counter-clockwise, closing position included
  bool reversed = false;          // the input ran clockwise
};

struct PolygonVerdict {
  std::optional<AcceptedRing> accepted;
  PolygonRefusal refusal{PolygonRule::NotObject};
  bool ok() const { return accepted.has_value(); }
};

PolygonVerdict validate_polygon_core(json::Value document);

// The refusal's members (kind, then index or i and j); the caller closes with `ok` false.
void polygon_refusal_object(const PolygonRefusal& refusal, std::string& out);
// The whole refused verdict: {"kind":…,…,"ok":false}.
std::string polygon_refusal_json(const PolygonRefusal& refusal);

// The verdict text of a polygon document, or the JSON reader's refusal of text that is not JSON.
Result<std::string, json::JsonError> validate_polygon(std::string_view polygon_json);

// The first pair of non-adjacent edges (i, j), in (i, j) order, that meet; nothing for a simple
// ring. `ring` holds the closing position, which is dropped.
struct EdgePair {
  std::uint64_t i;
  std::uint64_t j;
};
std::optional<EdgePair> ring_self_intersection(const std::vector<LonLat>& ring);
// The same answer by the plain double loop over every pair; the reference of the sweep.
std::optional<EdgePair> ring_self_intersection_pairwise(const std::vector<LonLat>& ring);

// Half the shoelace sum over the ring (closing position dropped); positive is counter-clockwise.
double ring_signed_area(const std::vector<LonLat>& ring);

// Whether segments p1p2 and q1q2 meet: a proper crossing by strict opposite orientation signs
// both ways, or a collinear endpoint inside the other segment's closed bounding box.
bool segments_meet(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y,
                   double q2x, double q2y);

}  // namespace om::tiling
