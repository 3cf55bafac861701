// The triangulator against its former self (ear_clip_reference.cpp): every input below must give
// the very same index list, triangle for triangle. The inputs are built to make the bridge and
// ear searches meet ties: holes on a shared lattice (rays through vertices, collinear bridges),
// holes that touch each other and the outline, coincident copies, small integer coordinates, and
// real building outlines, alone and all at once as the holes of one block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frames/local_frame.h"
#include "json/json_reader.h"
#include "support/repository_files.h"
#include "tessellate/ear_clip.h"
#include "tessellate/ear_clip_reference.h"
#include "tessellate/tessellate_layers.h"

namespace om::tessellate {
namespace {

struct Outline {
  std::vector<double> xy;
  std::vector<std::uint32_t> holes;

  void start_hole() { holes.push_back(static_cast<std::uint32_t>(xy.size() / 2)); }
  void add(double x, double y) {
    xy.push_back(x);
    xy.push_back(y);
  }
};

::testing::AssertionResult same_as_reference(const Outline& o) {
  const auto got = ear_clip(o.xy, o.holes);
  const auto want = reference::ear_clip(o.xy, o.holes);
  if (got.ok() != want.ok()) return ::testing::AssertionFailure() << "refusals differ";
  if (!got.ok()) return ::testing::AssertionSuccess();
  const auto& a = got.value();
  const auto& b = want.value();
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "index lists differ at " << i << " of " << a.size()
                                       << " / " << b.size() << " (" << o.xy.size() / 2
                                       << " vertices, " << o.holes.size() << " holes)";
}

void square(Outline& o, double x0, double y0, double w, double h, bool ccw) {
  if (ccw) {
    o.add(x0, y0), o.add(x0 + w, y0), o.add(x0 + w, y0 + h), o.add(x0, y0 + h);
  } else {
    o.add(x0, y0), o.add(x0, y0 + h), o.add(x0 + w, y0 + h), o.add(x0 + w, y0);
  }
}

// Square holes on a lattice: every ray from a hole's rightmost vertex runs along a row of hole
// corners. `gap` 0 makes neighbours share edges and corners.
Outline lattice(std::mt19937& rng, int side, double size, double gap, double keep) {
  Outline o;
  const double cell = size + gap;
  const double extent = side * cell + gap;
  square(o, -gap, -gap, extent + gap, extent + gap, rng() % 2 == 0);
  std::bernoulli_distribution kept(keep);
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      if (!kept(rng)) continue;
      o.start_hole();
      square(o, i * cell, j * cell, size, size, rng() % 2 == 0);
    }
  }
  return o;
}

// Random polygons (convex-ish stars, rotated squares, triangles) scattered without overlap in
// the cells of a grid, some cells holding a hole that touches its neighbour's corner.
Outline scattered(std::mt19937& rng, int side, bool snap) {
  Outline o;
  std::uniform_real_distribution<double> u(0, 1);
  auto q = [&](double v) { return snap ? std::round(v * 4) / 4 : v; };
  const int n = 8 + static_cast<int>(rng() % 60);
  const double r_out = 10.0 * side + 10;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    const double r = r_out * (0.9 + 0.1 * u(rng));
    o.add(q(5.0 * side + r * std::cos(a)), q(5.0 * side + r * std::sin(a)));
  }
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const int kind = static_cast<int>(rng() % 5);
      if (kind == 0) continue;
      const double cx = 10.0 * i + 5, cy = 10.0 * j + 5;
      o.start_hole();
      if (kind == 1) {
        square(o, cx - 5, cy - 5, 10, 10, rng() % 2 == 0);  // touches its neighbours
      } else if (kind == 2) {
        o.add(q(cx - 4), q(cy - 3)), o.add(q(cx + 4), q(cy)), o.add(q(cx - 4), q(cy + 3));
      } else {
        const int m = 3 + static_cast<int>(rng() % 12);
        const bool ccw = rng() % 2 == 0;
        for (int k = 0; k < m; ++k) {
          const double a = (ccw ? 1 : -1) * 2 * M_PI * (k + 0.5 * u(rng)) / m;
          const double r = 4.5 * (0.5 + 0.5 * u(rng));
          o.add(q(cx + r * std::cos(a)), q(cy + r * std::sin(a)));
        }
      }
    }
  }
  return o;
}

// Small integer coordinates: crossing, coincident and collinear edges everywhere.
Outline chaos(std::mt19937& rng, int vertices, int holes, int range) {
  Outline o;
  std::uniform_int_distribution<int> c(0, range);
  std::uniform_int_distribution<int> cut(1, vertices - 1);
  std::vector<std::uint32_t> starts;
  for (int h = 0; h < holes; ++h) starts.push_back(static_cast<std::uint32_t>(cut(rng)));
  std::sort(starts.begin(), starts.end());
  for (int v = 0; v < vertices; ++v) o.add(c(rng), c(rng));
  o.holes = starts;
  return o;
}

TEST(EarClipDifferential, HoleLattices) {
  std::mt19937 rng(11);
  const struct {
    int side;
    double size, gap, keep;
  } cases[] = {{1, 1, 1, 1},      {2, 1, 1, 1},     {7, 0.5, 0.5, 1},  {12, 0.5, 0.5, 0.8},
               {30, 0.5, 0.5, 1}, {40, 1, 0, 0.7},  {25, 1, 0, 1},     {20, 2, 1, 0.5},
               {16, 0.3, 0.7, 0.9}, {60, 0.5, 0.5, 1}};
  for (const auto& c : cases) {
    for (int trial = 0; trial < (c.side >= 40 ? 1 : 3); ++trial) {
      EXPECT_TRUE(same_as_reference(lattice(rng, c.side, c.size, c.gap, c.keep)))
          << "side " << c.side << " gap " << c.gap << " trial " << trial;
    }
  }
}

TEST(EarClipDifferential, ScatteredHoles) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 120; ++trial) {
    const int side = 1 + static_cast<int>(rng() % 14);
    EXPECT_TRUE(same_as_reference(scattered(rng, side, trial % 2 == 0))) << "trial " << trial;
  }
}

TEST(EarClipDifferential, SmallIntegerChaos) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 400; ++trial) {
    const int vertices = 4 + static_cast<int>(rng() % 300);
    const int holes = static_cast<int>(rng() % 12);
    const int range = 2 + static_cast<int>(rng() % 30);
    EXPECT_TRUE(same_as_reference(chaos(rng, vertices, holes, range))) << "trial " << trial;
  }
}

TEST(EarClipDifferential, LongRings) {
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> u(0, 1);
  Outline star, random, spiral;
  for (int k = 0; k < 20000; ++k) {
    const double a = 2 * M_PI * k / 20000, r = 100 * (0.9 + 0.1 * u(rng));
    star.add(r * std::cos(a), r * std::sin(a));
  }
  for (int k = 0; k < 3000; ++k) random.add(u(rng), u(rng));
  for (int k = 0; k < 4000; ++k) {
    const double a = 0.05 * k, r = 1 + 0.01 * k;
    spiral.add(std::round(r * std::cos(a) * 8) / 8, std::round(r * std::sin(a) * 8) / 8);
  }
  EXPECT_TRUE(same_as_reference(star));
  EXPECT_TRUE(same_as_reference(random));
  EXPECT_TRUE(same_as_reference(spiral));
}

// Holes left of a notch whose tip sees them all: every bridge ends on the tip or on one of its
// copies, so later bridges choose between coincident vertices.
TEST(EarClipDifferential, HolesFannedIntoOneVertex) {
  std::mt19937 rng(15);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    Outline o;
    const double tip = 5 + 3 * u(rng), half = trial % 3 == 0 ? 0.0 : 0.5 * u(rng);
    o.add(0, 0), o.add(10, 0), o.add(10, 5 - half - 0.1), o.add(tip, 5), o.add(10, 5 + half + 0.1);
    o.add(10, 10), o.add(0, 10);
    const int holes = 2 + static_cast<int>(rng() % 40);
    for (int h = 0; h < holes; ++h) {
      o.start_hole();
      const double y = 0.5 + 9 * static_cast<double>(h) / holes;
      const double x = trial % 2 == 0 ? 0.5 + 3 * u(rng) : 2.0;
      const double s = 0.8 * 9 / holes;
      if (rng() % 2 == 0) {
        square(o, x, y, s * 0.9, s * 0.9, rng() % 2 == 0);
      } else {
        o.add(x, y), o.add(x + s, y + s / 2), o.add(x, y + s);
      }
    }
    EXPECT_TRUE(same_as_reference(o)) << "trial " << trial;
  }
}

// Small holes with corners on a coarse lattice, free to share corners and to overlap: many
// vertices coincide, so rays meet several edges at once and candidates tie in place.
TEST(EarClipDifferential, HolesSharingCorners) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    Outline o;
    const int side = 6 + static_cast<int>(rng() % 20);
    square(o, 0, 0, side, side, rng() % 2 == 0);
    std::uniform_int_distribution<int> at(1, side - 3), d(-2, 2);
    const int holes = 2 + static_cast<int>(rng() % 60);
    for (int h = 0; h < holes; ++h) {
      o.start_hole();
      const int x = at(rng), y = at(rng);
      const int m = 3 + static_cast<int>(rng() % 2);
      for (int k = 0; k < m; ++k) o.add(x + 1 + d(rng) / 2.0, y + 1 + d(rng) / 2.0);
    }
    EXPECT_TRUE(same_as_reference(o)) << "trial " << trial;
  }
}

// Long edges crossing the whole outline (random vertices, holes of random vertices too): the
// bridges' grid outgrows its budget and the whole-ring scans take over midway.
TEST(EarClipDifferential, LongEdgesEverywhere) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 12; ++trial) {
    Outline o;
    const int outer = trial == 0 ? 9000 : 200 + static_cast<int>(rng() % 1800);
    for (int k = 0; k < outer; ++k) o.add(u(rng), u(rng));
    const int holes = 4 + static_cast<int>(rng() % 40);
    for (int h = 0; h < holes; ++h) {
      o.start_hole();
      const int m = 3 + static_cast<int>(rng() % 30);
      for (int k = 0; k < m; ++k) o.add(u(rng), u(rng));
    }
    EXPECT_TRUE(same_as_reference(o)) << "trial " << trial;
  }
}

std::vector<PolygonRings> polygons_of(const std::string& text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok());
  std::vector<PolygonRings> out;
  if (!doc.ok()) return out;
  const auto features = doc.value().root().find("features");
  if (!features) return out;
  for (json::Value f : features->elements()) {
    const auto g = f.find("geometry");
    if (!g || !g->is_object()) continue;
    const auto type = g->find("type");
    const auto coords = g->find("coordinates");
    if (!type || !coords) continue;
    if (type->as_string() == "Polygon") {
      out.push_back(polygon_rings_from_json("", *coords).value());
    } else if (type->as_string() == "MultiPolygon") {
      for (json::Value member : coords->elements()) {
        out.push_back(polygon_rings_from_json("", member).value());
      }
    }
  }
  return out;
}

TEST(EarClipDifferential, RealBuildings) {
  for (const char* file : {"osm/buildings.geojson", "mapdata/overture_buildings.geojson"}) {
    // The real building outlines of the repository's test data.
    const std::string text = test_files::read_data_file(file);
    ASSERT_FALSE(text.empty()) << file;
    const std::vector<PolygonRings> polygons = polygons_of(text);
    ASSERT_GT(polygons.size(), 1000u) << file;
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    for (const PolygonRings& p : polygons) {
      for (std::size_t i = 0; i < p.lonlat.size(); i += 2) {
        min_x = std::min(min_x, p.lonlat[i]), max_x = std::max(max_x, p.lonlat[i]);
        min_y = std::min(min_y, p.lonlat[i + 1]), max_y = std::max(max_y, p.lonlat[i + 1]);
      }
    }
    const frames::LocalFrame frame = frames::LocalFrame::at(min_x, min_y);
    // Each polygon alone, in metres as the layer conversion projects it and in raw degrees.
    Outline block;  // and every outer ring as a hole of one block around them all
    const frames::Metres lo = frame.project(min_x, min_y), hi = frame.project(max_x, max_y);
    square(block, lo.x - 10, lo.y - 10, hi.x - lo.x + 20, hi.y - lo.y + 20, true);
    for (const PolygonRings& p : polygons) {
      Outline metres, degrees;
      std::uint32_t begin = 0;
      for (std::size_t r = 0; r < p.ring_ends.size(); ++r) {
        if (r > 0) metres.start_hole(), degrees.start_hole();
        if (r == 0) block.start_hole();
        for (std::uint32_t i = begin; i < p.ring_ends[r]; ++i) {
          const frames::Metres m = frame.project(p.lonlat[2 * i], p.lonlat[2 * i + 1]);
          metres.add(m.x, m.y);
          degrees.add(p.lonlat[2 * i], p.lonlat[2 * i + 1]);
          if (r == 0) block.add(m.x, m.y);
        }
        begin = p.ring_ends[r];
      }
      EXPECT_TRUE(same_as_reference(metres)) << file;
      EXPECT_TRUE(same_as_reference(degrees)) << file;
    }
    EXPECT_TRUE(same_as_reference(block)) << file;
  }
}

}  // namespace
}  // namespace om::tessellate
