/*
 * Tests the polygon checks behind tile generation: ring self-intersection by a sweep against a
 * pairwise double loop, signed area, tile identifiers, and the generator's per-tile empty flags.
 * Rings are random, either on a coarse integer grid to force shared vertices and collinear edges,
 * or as stars around a centre with some vertices reflected through it. Generator output is parsed
 * back as JSON, and each tile's flag is recomputed from the accepted ring. The last test forces
 * internal faults through fault seams and checks they surface as logic errors and leave later runs
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "support/fault_seam.h"
#include "tiling/polygon_verdict.h"
#include "tiling/tile_generation.h"

namespace om::tiling {
namespace {

// Closes a ring by repeating its first vertex at the end; the ring must not be empty.
std::vector<LonLat> closed(std::vector<LonLat> ring) {
  ring.push_back(ring.front());
  return ring;
}

// Two results agree when both are absent or both name the same edge indices; ASSERT stops before a
// missing value is dereferenced.
void expect_same(const std::optional<EdgePair>& a, const std::optional<EdgePair>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (a) {
    EXPECT_EQ(a->i, b->i);
    EXPECT_EQ(a->j, b->j);
  }
}

// Rings on a small integer grid: repeated vertices, collinear runs, touching and crossing edges.
TEST(RingSelfIntersection, SweepEqualsDoubleLoopOnGridRings) {
  std::mt19937_64 rng(15);
  int hits = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // 48 to 127 vertices on 4 to 63 values per axis, so small grids give many repeated and
    // collinear points.
    const int n = 48 + static_cast<int>(rng() % 80);
    const int grid = 4 + static_cast<int>(rng() % 60);
    std::vector<LonLat> ring;
    for (int k = 0; k < n; ++k) {
      ring.push_back({static_cast<double>(rng() % grid), static_cast<double>(rng() % grid)});
    }
    ring = closed(ring);
    const auto sweep = ring_self_intersection(ring);
    expect_same(sweep, ring_self_intersection_pairwise(ring));
    hits += sweep.has_value();
  }
  // At least one of the 400 rings must cross itself, or agreement would only have been checked on
  // the no-intersection path.
  EXPECT_GT(hits, 0);
}

// Simple star rings (no meeting pair) and the same rings with one vertex pushed across: the sweep
// must find the double loop's first pair, not merely some pair.
TEST(RingSelfIntersection, SweepFindsTheFirstPairOfStars) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> u(0.3, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 60 + trial * 7;
    std::vector<LonLat> ring;
    for (int k = 0; k < n; ++k) {
      // Angles rise strictly with k and the radius stays positive, so the unbent ring is a star
      // around (13.4, 52.5) with no crossing.
      const double a = 2 * M_PI * k / n, r = u(rng);
      ring.push_back({13.4 + r * std::cos(a) * 0.01, 52.5 + r * std::sin(a) * 0.01});
    }
    const auto simple = closed(ring);
    EXPECT_FALSE(ring_self_intersection(simple).has_value());
    for (int bends = 0; bends < 3; ++bends) {
      const std::size_t k = rng() % ring.size();
      // Reflects vertex k through the centre as 2c - p, sending it to the opposite side so its
      // edges cross others. The same k may be drawn twice and undo the bend.
      ring[k] = {2 * 13.4 - ring[k].lon, 2 * 52.5 - ring[k].lat};
    }
    const auto bent = closed(ring);
    expect_same(ring_self_intersection(bent), ring_self_intersection_pairwise(bent));
  }
}

TEST(RingSelfIntersection, LeavesOutAdjacentAndClosingPairs) {
  // A triangle has no pair to test; the square's edges 0 and 3 share vertex 0.
  EXPECT_FALSE(ring_self_intersection(closed({{0, 0}, {1, 0}, {0, 1}})).has_value());
  EXPECT_FALSE(ring_self_intersection(closed({{0, 0}, {1, 0}, {1, 1}, {0, 1}})).has_value());
  // Edge 0, (0,0)-(1,1), and edge 2, (1,0)-(0,1), cross at (0.5, 0.5), and that is the pair
  // reported.
  const auto bow = ring_self_intersection(closed({{0, 0}, {1, 1}, {1, 0}, {0, 1}}));
  ASSERT_TRUE(bow.has_value());
  EXPECT_EQ(bow->i, 0U);
  EXPECT_EQ(bow->j, 2U);
}

TEST(RingSignedArea, SumThenHalve) {
  // Counter-clockwise gives positive area and clockwise negative, exactly, since these integer
  // sums are exact in double; three collinear points give 0.
  EXPECT_EQ(ring_signed_area(closed({{0, 0}, {2, 0}, {2, 2}, {0, 2}})), 4.0);
  EXPECT_EQ(ring_signed_area(closed({{0, 0}, {0, 2}, {2, 2}, {2, 0}})), -4.0);
  EXPECT_EQ(ring_signed_area(closed({{0, 0}, {1, 0}, {2, 0}})), 0.0);
}

// The per-row evaluation of the generator against the four tests run one by one, tile by tile,
// on random rings with vertices snapped to the grid's own lines, where the closed comparisons
// and the collinear branches decide.
TEST(TileGeneration, RowPlansEqualDirectTests) {
  std::mt19937_64 rng(8);
  // 256 over 6371000, times 57.29577951308232 (180 / pi), turns that length into degrees of
  // latitude on a sphere of that radius.
  const double dlat = 256.0 / 6371000.0 * 57.29577951308232;
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<LonLat> ring;
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      const double r = 0.002 + static_cast<double>(rng() % 100) * 0.0001;
      double lon = 0.01 + r * std::cos(a), lat = 0.01 + r * std::sin(a);
      // Half the time the latitude snaps to a multiple of half that step, putting the vertex on a
      // grid line where the closed comparisons decide.
      if (rng() % 2) lat = std::round(lat / (dlat / 2)) * (dlat / 2);
      ring.push_back({lon, lat});
    }
    ring.push_back(ring.front());
    std::string doc = "{\"type\":\"Polygon\",\"coordinates\":[[";
    for (std::size_t k = 0; k < ring.size(); ++k) {
      if (k > 0) doc += ',';
      char buf[64];
      // %.17g prints enough digits to read each double back unchanged, so the parser and the test
      // see one ring.
      std::snprintf(buf, sizeof buf, "[%.17g,%.17g]", ring[k].lon, ring[k].lat);
      doc += buf;
    }
    doc += "]]}";
    const auto out = generate_tiles_for_polygon(doc, std::nullopt, 1000);
    ASSERT_TRUE(out.ok());
    // Rings the generator refuses are skipped, since they have no tiles to compare.
    if (out.value().find("\"ok\":true") == std::string::npos) continue;
    // Recompute each tile directly from the accepted ring.
    const auto parsed = json::parse(doc);
    ASSERT_TRUE(parsed.ok());
    auto verdict = validate_polygon_core(parsed.value().root());
    ASSERT_TRUE(verdict.ok());
    std::vector<LonLat> v = verdict.accepted->positions;
    // Drops the closing vertex so v holds each vertex once.
    v.pop_back();
    double min_lat = v[0].lat, min_lon = v[0].lon;
    for (const LonLat& p : v) {
      min_lat = std::min(min_lat, p.lat);
      min_lon = std::min(min_lon, p.lon);
    }
    const auto tiles = json::parse(out.value());
    ASSERT_TRUE(tiles.ok());
    const double scale = std::cos(min_lat * 0.017453292519943295) * 6371000.0;
    // h converts 256 metres to degrees of longitude at the ring's lowest latitude: the dlat
    // conversion divided by that latitude's cosine.
    const double h = 256.0 / scale * 57.29577951308232;
    for (const json::Value row : tiles.value().root().find("tiles")->elements()) {
      for (const json::Value tile : row.elements()) {
        const double lat_c = tile.find("centroid")->find("latitude")->to_f64();
        const double lon_c = tile.find("centroid")->find("longitude")->to_f64();
        const LatLonBox box{lat_c - kHalfInferenceLat, lat_c + kHalfInferenceLat, lon_c - h, lon_c + h};
        // A tile must be flagged empty exactly when the direct test says its box does not touch
        // the ring.
        EXPECT_EQ(tile.find("empty")->kind() == json::Kind::True,
                  !tile_touches_polygon(v, lat_c, lon_c, box));
      }
    }
  }
}

TEST(TileIdentifiers, NamespaceAndFiveDecimals) {
  // uuid.uuid5(uuid.NAMESPACE_DNS, "python.org"), a published value of the standard algorithm.
  const Uuid dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                    0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  EXPECT_EQ(uuid_v5_text(dns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  // The same address on both calls shows the namespace is one shared object, not rebuilt per call.
  EXPECT_EQ(&tile_id_namespace(), &tile_id_namespace());
  // Each vertex prints latitude then longitude to five decimals, with pairs joined by ';'. The
  // minus sign survives rounding to zero, and 0.015625, exactly between two five-decimal values,
  // prints as 0.01562.
  EXPECT_EQ(ring_identifier_text({{-0.000001, 0.000005}, {0.015625, -0.0}}),
            "0.00001,-0.00000;-0.00000,0.01562");
}

TEST(TileGeneration, ItsFaultsAreInternalNeverAFailedAllocation) {
  const std::string square =
      R"({"type":"Polygon","coordinates":[[[13.4,52.5],[13.41,52.5],[13.41,52.51],[13.4,52.51],[13.4,52.5]]]})";
  // The unfaulted square gives the reference output for the final comparison.
  const auto tiles = generate_tiles_for_polygon(square, std::nullopt, std::nullopt);
  ASSERT_TRUE(tiles.ok());
  ASSERT_NE(tiles.value().find("\"ok\":true"), std::string::npos);
  for (const FaultSeam seam : {FaultSeam::TileGridBound, FaultSeam::DigestStep}) {
    // FaultSeamOn turns the seam on for this loop pass only. The run must throw a logic_error
    // carrying the seam's message, not bad_alloc.
    testing::FaultSeamOn on(seam);
    try {
      (void)generate_tiles_for_polygon(square, std::nullopt, std::nullopt);
      ADD_FAILURE() << "no fault";
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "an internal fault read as a failed allocation";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), seam == FaultSeam::TileGridBound
                                           ? "internal error: the tile grid outgrew its estimate"
                                           : "internal error: an OpenSSL digest step failed");
    }
  }
  // With the seams off, generation must give the same text as before, so a fault leaves nothing
  // behind.
  EXPECT_EQ(generate_tiles_for_polygon(square, std::nullopt, std::nullopt).value(), tiles.value());
}

}  // namespace
}  // namespace om::tiling
