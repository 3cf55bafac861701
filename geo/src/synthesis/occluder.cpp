/*
 * Decides whether a roof or downward-facing sensor point is exposed, by casting short ray triples
 * through an index of scene triangles grouped by xy column and by counting open sky directions on
 * an enclosure grid. occluder_index_init keeps the finite triangles and lists each in every column
 * that its margin-widened footprint covers, packed as column_start offsets into column_triangles.
 * Triangles that would cover too many columns go instead to a side list, which every lookup merges
 * in by range. The index and the enclosure grid are each built once, on first use, under
 * call_once, so concurrent callers share one build.
 */
#include "synthesis/occluder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "space_boundary/listing_share.h"
#include "synthesis/scene.h"

namespace om::synthesis {

OccluderSlot::OccluderSlot() = default;
OccluderSlot::~OccluderSlot() = default;

namespace {

namespace sb = space_boundary;

constexpr double kVoteSlack = 1e-9;
constexpr std::size_t kInsertionSortMax = 20;
constexpr std::uint64_t kVoteSamplesPerAxis = 8;

// Counts the columns in lo..hi inclusive, subtracting as unsigned so that hi - lo cannot overflow;
// a full 2^64-wide span saturates at the maximum. For lo = -2 and hi = 1 it gives 4.
std::uint64_t span_of(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t w = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return w == std::numeric_limits<std::uint64_t>::max() ? w : w + 1;
}

// Visits each (cx, cy) of the inclusive range row by row. Breaking after the call lets the loop
// reach x1 or y1 even at the int64 maximum, where a `<=` test would never end. It needs x0 <= x1
// and y0 <= y1.
template <class F>
void for_each_column(const ColumnRange& r, F&& f) {
  for (std::int64_t cy = r.y0;; ++cy) {
    for (std::int64_t cx = r.x0;; ++cx) {
      f(cx, cy);
      if (cx == r.x1) break;
    }
    if (cy == r.y1) break;
  }
}

// Orders doubles as IEEE totalOrder does (-NaN < -inf < … < -0 < +0 < … < +inf < +NaN).
std::int64_t total_order_key(double t) {
  // For negatives the low 63 bits are flipped, so their keys fall as magnitude grows, while
  // positives keep their bits. For example, -0.0 has bits INT64_MIN and key -1, just below +0.0
  // with key 0.
  const auto bits = std::bit_cast<std::int64_t>(t);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// A strict order even for NaN t, so the insertion sort and stable_sort below order hits alike.
bool hit_before(const RayHit& a, const RayHit& b) { return total_order_key(a.t) < total_order_key(b.t); }

enum class Group : std::uint8_t { Entering, Exiting, Mixed };

// Calls f(kind) for each group of hits: a group takes the hits within 1e-6 past its first.
template <class F>
void for_each_group(std::span<const RayHit> hits, F&& f) {
  // The callback returns false to stop the walk. A group is Entering when none of its hits exits,
  // Exiting when all of them do, and Mixed otherwise.
  std::size_t i = 0;
  while (i < hits.size()) {
    const double first = hits[i].t;
    std::size_t exits = 0, j = i;
    while (j < hits.size() && (j == i || hits[j].t - first <= kHitGroupSpan)) exits += hits[j++].exits ? 1 : 0;
    // The j == i test puts the first hit into its group even when its t is NaN, so each pass takes
    // at least one hit and the loop ends.
    const std::size_t size = j - i;
    if (!f(exits == 0 ? Group::Entering : exits == size ? Group::Exiting : Group::Mixed)) return;
    i = j;
  }
}

// Used when a scene has no slot; with no triangles, ray_hits_occluder reports Clear.
const OccluderIndex& empty_index() {
  static const OccluderIndex empty;
  return empty;
}

// The region vote's centre test: inside when the three edge values are all at least -1e-9 or all
// at most 1e-9.
bool vote_contains(const FrameTriangle& t, double u, double v) {
  // Accepting either all-nonnegative or all-nonpositive edge values makes the test independent of
  // the triangle's winding, and the slack lets centres lying on an edge count.
  const auto cross = [](double pu, double pv, double qu, double qv) { return pu * qv - pv * qu; };
  const double e1 = cross(u - t.ub, v - t.vb, t.ua - t.ub, t.va - t.vb);
  const double e2 = cross(u - t.uc, v - t.vc, t.ub - t.uc, t.vb - t.vc);
  const double e3 = cross(u - t.ua, v - t.va, t.uc - t.ua, t.vc - t.va);
  return (e1 >= -kVoteSlack && e2 >= -kVoteSlack && e3 >= -kVoteSlack) ||
         (e1 <= kVoteSlack && e2 <= kVoteSlack && e3 <= kVoteSlack);
}

Point3 view_point(const RegionGridView& view, double u, double v) {
  Point3 p;
  for (std::size_t k = 0; k < 3; ++k) {
    // Maps (u, v) to plane_point + u·u_axis + v·v_axis, then lifts it by offset along the normal;
    // the grouping of the additions is explicit because regrouping them would change the rounding.
    p[k] = ((view.plane_point[k] + u * view.u_axis[k]) + v * view.v_axis[k]) + view.offset * view.normal[k];
  }
  return p;
}

bool region_sky_vote(const OccluderContext& scene, const OccluderIndex& index, const Point3& sensor,
                     const RegionGridView& view) {
  // Samples cell centres with a stride of ceil(n / 8) per axis: for nu = 20 the stride is 3,
  // giving i = 0, 3, …, 18, which is seven samples. A sample counts only if it lies inside a
  // region triangle, and the first such triangle decides it (break). Each sample whose upward rays
  // are Obstructed adds its full sky count. With no such sample, the sensor's own count stands in
  // as a single record.
  const std::uint64_t nu = view.nu, nv = view.nv;
  const std::uint64_t su = std::max<std::uint64_t>(1, (nu + kVoteSamplesPerAxis - 1) / kVoteSamplesPerAxis);
  const std::uint64_t sv = std::max<std::uint64_t>(1, (nv + kVoteSamplesPerAxis - 1) / kVoteSamplesPerAxis);
  const double g = view.grid_size;
  std::uint64_t sum = 0, records = 0;
  for (std::uint64_t j = 0; j < nv; j += sv) {
    const double v = view.v_min + (static_cast<double>(j) + 0.5) * g;
    for (std::uint64_t i = 0; i < nu; i += su) {
      const double u = view.u_min + (static_cast<double>(i) + 0.5) * g;
      for (const FrameTriangle& t : view.triangles) {
        if (!(t.umin - kVoteSlack <= u && u <= t.umax + kVoteSlack && t.vmin - kVoteSlack <= v &&
              v <= t.vmax + kVoteSlack && vote_contains(t, u, v))) {
          continue;
        }
        const Point3 s = view_point(view, u, v);
        if (ray_hits_occluder(index, s, kRayLift, kUpwardRays, crossings_balanced) == OcclusionVerdict::Obstructed) {
          sum += count_open_sky_directions(scene, s, kAllSkyDirections);
          ++records;
        }
        break;
      }
    }
  }
  if (records == 0) {
    sum = count_open_sky_directions(scene, sensor, kAllSkyDirections);
    records = 1;
  }
  // The region passes when the mean open-direction count over the records reaches kSkyVotePass.
  return static_cast<double>(sum) / static_cast<double>(records) >= kSkyVotePass;
}

}  // namespace

std::int64_t column_of(double x) {
  // Clamps before the cast so that it is defined: NaN goes to column 0, and values at or beyond
  // ±2^63 go to the end columns. The >= is needed because 2^63 itself does not fit in int64.
  const double f = std::floor(x * kColumnScale);
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

std::span<const std::uint32_t> OccluderIndex::column(std::int64_t cx, std::int64_t cy,
                                                     std::vector<std::uint32_t>& scratch) const {
  // Both the listed slice and side are in ascending triangle order, since both are filled in k
  // order. The merge keeps that order. When side triangles cover the column, the result lives in
  // scratch and stays valid only until scratch changes.
  std::span<const std::uint32_t> listed;
  if (const auto it = columns.find(std::pair{cx, cy}); it != columns.end()) {
    listed = std::span<const std::uint32_t>(column_triangles)
                 .subspan(static_cast<std::size_t>(column_start[it->second]),
                          static_cast<std::size_t>(column_start[it->second + 1] - column_start[it->second]));
  }
  if (side.empty()) return listed;
  scratch.clear();
  std::size_t i = 0;
  for (const Wide& w : side) {
    if (!w.range.contains(cx, cy)) continue;
    while (i < listed.size() && listed[i] < w.triangle) scratch.push_back(listed[i++]);
    scratch.push_back(w.triangle);
  }
  // No side triangle covers this column, so the listed slice is returned without a copy.
  if (scratch.empty()) return listed;
  // The tail goes in one at a time like the merge above: gcc 14 reads a range insert here as a
  // copy past the end of an empty vector (-Wstringop-overflow), which `i <= listed.size()` rules out.
  while (i < listed.size()) scratch.push_back(listed[i++]);
  return scratch;
}

OccluderIndex occluder_index_init(std::span<const SceneSolid> solids, std::optional<std::uint64_t> listing_budget) {
  OccluderIndex index;
  double z_min = std::numeric_limits<double>::infinity(), z_max = -z_min;
  for (const SceneSolid& solid : solids) {
    for (std::size_t t = 0; t < solid.triangle_count(); ++t) {
      sb::Triangle9 tri;
      bool finite = true;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = 3 * std::size_t{solid.triangles[3 * t + k]};
        for (std::size_t a = 0; a < 3; ++a) {
          tri[3 * k + a] = solid.vertices[at + a];
          finite = finite && std::isfinite(tri[3 * k + a]);
        }
      }
      // A triangle with any non-finite coordinate is dropped; index numbers count only the kept
      // triangles, and the z range ignores the dropped ones.
      if (!finite) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        z_min = std::min(z_min, tri[3 * k + 2]);
        z_max = std::max(z_max, tri[3 * k + 2]);
      }
      index.triangles.push_back(tri);
    }
  }
  const std::size_t n = index.triangles.size();
  if (n == 0) return index;
  // Each footprint is widened by a fixed kColumnMargin plus a part, kRayDrift, of the scene's
  // height span.
  const double margin = std::max(z_max - z_min, 0.0) * kRayDrift + kColumnMargin;

  std::vector<ColumnRange> ranges(n);
  std::vector<std::uint64_t> counts(n);
  for (std::size_t k = 0; k < n; ++k) {
    const sb::Triangle9& t = index.triangles[k];
    const double x_lo = std::min({t[0], t[3], t[6]}), x_hi = std::max({t[0], t[3], t[6]});
    const double y_lo = std::min({t[1], t[4], t[7]}), y_hi = std::max({t[1], t[4], t[7]});
    ranges[k] = {column_of(x_lo - margin), column_of(x_hi + margin), column_of(y_lo - margin), column_of(y_hi + margin)};
    // The number of columns this triangle would be listed in, saturating rather than wrapping.
    counts[k] = sb::saturating_mul(span_of(ranges[k].x0, ranges[k].x1), span_of(ranges[k].y0, ranges[k].y1));
  }
  // With no explicit budget, it is kColumnListingsPerTriangle listings per triangle, but at least
  // kColumnListingsFloor.
  const std::uint64_t budget =
      listing_budget.value_or(std::max(sb::saturating_mul(kColumnListingsPerTriangle, n), kColumnListingsFloor));
  const std::uint64_t threshold = sb::listing_threshold(counts, budget);

  std::vector<std::uint64_t> sizes;
  for (std::size_t k = 0; k < n; ++k) {
    // Above the threshold, a triangle is tested by its range at every lookup instead of being
    // listed in each of its columns.
    if (counts[k] > threshold) {
      index.side.push_back({static_cast<std::uint32_t>(k), ranges[k]});
      continue;
    }
    // The first pass gives each new column the next slot and counts its listings. The second pass
    // fills the slots, a counting sort that leaves each column's triangles in ascending k.
    for_each_column(ranges[k], [&](std::int64_t cx, std::int64_t cy) {
      const auto [it, fresh] = index.columns.try_emplace(std::pair{cx, cy}, static_cast<std::uint32_t>(sizes.size()));
      if (fresh) sizes.push_back(0);
      ++sizes[it->second];
    });
  }
  index.column_start.assign(sizes.size() + 1, 0);
  for (std::size_t c = 0; c < sizes.size(); ++c) index.column_start[c + 1] = index.column_start[c] + sizes[c];
  index.column_triangles.resize(static_cast<std::size_t>(index.column_start.back()));
  // next[slot] is the write cursor of each column, starting at its column_start.
  std::vector<std::uint64_t> next(index.column_start.begin(), index.column_start.end() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    if (counts[k] > threshold) continue;
    for_each_column(ranges[k], [&](std::int64_t cx, std::int64_t cy) {
      const std::uint32_t slot = index.columns.find(std::pair{cx, cy})->second;
      index.column_triangles[static_cast<std::size_t>(next[slot]++)] = static_cast<std::uint32_t>(k);
    });
  }
  return index;
}

const OccluderIndex& occluder_index(const OccluderContext& scene) {
  if (scene.slot == nullptr) return empty_index();
  OccluderSlot& slot = *scene.slot;
  // Later calls return this same index, which lives as long as the slot.
  std::call_once(slot.once, [&] { slot.index = std::make_unique<OccluderIndex>(occluder_index_init(scene.solids)); });
  return *slot.index;
}

const sb::EnclosureGrid& enclosure_grid(const OccluderIndex& index) {
  std::call_once(*index.enclosure_once, [&] {
    // Built lazily from the index's kept triangles, only when a sky count is first asked for.
    index.enclosure = std::make_unique<sb::EnclosureGrid>(sb::enclosure_grid_init(index.triangles));
  });
  return *index.enclosure;
}

void collect_ray_hits(const OccluderIndex& index, const Point3& origin, const Ray& direction,
                      std::span<const std::uint32_t> triangles, std::vector<RayHit>& hits) {
  // Hits are replaced, not appended. Both sorts are stable, since the insertion sort moves a hit
  // only past strictly later ones, so hits with equal keys keep their triangle-list order
  // whichever sort runs.
  hits.clear();
  for (const std::uint32_t k : triangles) {
    const sb::Triangle9& t = index.triangles[k];
    const Point3 a{t[0], t[1], t[2]};
    const Point3 e1 = sb::minus3({t[3], t[4], t[5]}, a);
    const Point3 e2 = sb::minus3({t[6], t[7], t[8]}, a);
    if (const auto c = sb::ray_crossing(origin, direction, a, e1, e2, kOccluderDetEpsilon)) {
      hits.push_back({c->t, c->exits});
    }
  }
  if (hits.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < hits.size(); ++i) {
      const RayHit h = hits[i];
      std::size_t j = i;
      while (j > 0 && hit_before(h, hits[j - 1])) {
        hits[j] = hits[j - 1];
        --j;
      }
      hits[j] = h;
    }
  } else {
    std::stable_sort(hits.begin(), hits.end(), hit_before);
  }
}

bool crossings_balanced(std::span<const RayHit> hits) {
  // Groups must alternate entering and exiting, starting and ending outside, with Mixed groups
  // skipped. For example, Entering then Exiting passes, while Entering, Entering fails, and so
  // does a lone Entering.
  bool inside = false, ok = true;
  for_each_group(hits, [&](Group g) {
    if (g == Group::Entering) {
      if (inside) return ok = false;
      inside = true;
    } else if (g == Group::Exiting) {
      if (!inside) return ok = false;
      inside = false;
    }
    return true;
  });
  return ok && !inside;
}

bool first_crossing_is_entry(std::span<const RayHit> hits) {
  // The first group that is not Mixed decides; with none, the answer is true.
  bool answer = true;
  for_each_group(hits, [&](Group g) {
    if (g == Group::Mixed) return true;
    answer = g == Group::Entering;
    return false;
  });
  return answer;
}

OcclusionVerdict ray_hits_occluder(const OccluderIndex& index, const Point3& point, double dz, const RayTriple& rays,
                                   HitPredicate predicate) {
  // Only triangles of the point's own column are tried, and the origin is lifted by dz. The result
  // is Clear when that list is empty or the first ray hits nothing. Rays 0 and 1 each vote through
  // the predicate, and a ray with no hits votes false; ray 2 is cast only when they disagree, and
  // it decides.
  if (index.triangles.empty()) return OcclusionVerdict::Clear;
  std::vector<std::uint32_t> scratch;
  const std::span<const std::uint32_t> list = index.column(column_of(point[0]), column_of(point[1]), scratch);
  if (list.empty()) return OcclusionVerdict::Clear;
  const Point3 origin{point[0], point[1], point[2] + dz};
  std::vector<RayHit> hits;
  hits.reserve(8);
  collect_ray_hits(index, origin, rays[0], list, hits);
  if (hits.empty()) return OcclusionVerdict::Clear;
  const bool a = predicate(hits);
  collect_ray_hits(index, origin, rays[1], list, hits);
  const bool b = !hits.empty() && predicate(hits);
  bool result = a;
  if (a != b) {
    collect_ray_hits(index, origin, rays[2], list, hits);
    result = !hits.empty() && predicate(hits);
  }
  return result ? OcclusionVerdict::Obstructed : OcclusionVerdict::Inside;
}

std::uint64_t count_open_sky_directions(const OccluderContext& scene, const Point3& point, std::uint64_t limit) {
  // A limit of 0 returns before the index or grid is built; sensor_is_exposed passes 1 to ask only
  // whether any direction is open.
  if (limit == 0) return 0;
  const sb::EnclosureGrid& grid = enclosure_grid(occluder_index(scene));
  const Point3 origin{point[0], point[1], point[2] + kRayLift};
  return sb::count_open_directions(grid, origin, sky_directions(), limit);
}

std::span<const Point3> sky_directions() {
  static const std::array<Point3, kSkyDirectionCount> table = [] {
    std::array<Point3, kSkyDirectionCount> out{};
    for (std::size_t i = 0; i < kSkyDirectionCount; ++i) {
      // z steps in slices of 1/32 (i = 0 gives 1/64), and r keeps each vector at unit length; the
      // azimuth advances by a fixed angle per index.
      const double z = (static_cast<double>(i) + 0.5) / 32.0;
      const double r = std::sqrt(1.0 - z * z);
      // Through memory, so that the angles reach libm at run time and are never folded by the
      // compiler's own (differently rounded) cos and sin.
      volatile double phi = 2.399963229728653 * static_cast<double>(i) + 0.3;
      const double angle = phi;
      out[i] = {r * std::cos(angle), r * std::sin(angle), z};
    }
    return out;
  }();
  return table;
}

bool sensor_is_exposed(bool is_roof, bool is_downward, const OccluderContext& scene, std::uint32_t surfgrid_version,
                       const Point3& point, std::uint8_t& region_memo, const RegionGridView& view) {
  // Points that are neither roof nor downward are always exposed; a point that is both is treated
  // as downward.
  if (!is_roof && !is_downward) return true;
  const OccluderIndex& index = occluder_index(scene);
  if (is_downward) {
    return ray_hits_occluder(index, point, -kRayLift, kDownwardRays, first_crossing_is_entry) !=
           OcclusionVerdict::Inside;
  }
  switch (ray_hits_occluder(index, point, kRayLift, kUpwardRays, crossings_balanced)) {
    case OcclusionVerdict::Clear:
      return true;
    case OcclusionVerdict::Inside:
      return false;
    case OcclusionVerdict::Obstructed:
      break;
  }
  // Under version 6 or later, region_memo caches the region vote across sensors: 2 means not yet
  // voted, 1 passed and 0 failed. Even in a passing region, the point itself still needs an open
  // sky direction.
  if (surfgrid_version < 6) return false;
  if (region_memo == 2) region_memo = region_sky_vote(scene, index, point, view) ? 1 : 0;
  if (region_memo != 1) return false;
  return count_open_sky_directions(scene, point, 1) == 1;
}

}  // namespace om::synthesis
