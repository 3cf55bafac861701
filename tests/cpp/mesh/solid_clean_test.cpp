/*
 * Tests the tile-local coordinate check and clean_solid, which welds duplicate corners, drops
 * faces with a repeated corner, rewinds faces and hashes the welded mesh. The split cube is built
 * from the fixture cube with each side's corners duplicated. It is then welded back by hand, so
 * the expected hash, positions and faces can be compared with what clean_solid returns. With its
 * last argument true, clean_solid returns the input untouched, yet the hash still matches the
 * welded one. Refusals come back as errors that carry the caller's id and a message.
 */
#include "mesh/solid_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "hash/content_hash.h"
#include "hash/sha256.h"
#include "mesh_fixtures.h"

namespace om::mesh {
namespace {

using Faces = std::vector<std::uint32_t>;

// The cube with each side's corners listed separately: 24 positions, 12 faces.
testing::Mesh split_cube() {
  // The loops treat each fixture side as six indices: two triangles over four distinct corners. So
  // side * 4 + at stays inside that side's block of four; for example, side 2's third new corner
  // gets index 10.
  const testing::Mesh cube = testing::cube();
  testing::Mesh m;
  for (std::size_t side = 0; side < 6; ++side) {
    std::vector<std::uint32_t> local;
    for (std::size_t k = 0; k < 6; ++k) {
      const std::uint32_t v = cube.faces[side * 6 + k];
      std::size_t at = 0;
      while (at < local.size() && local[at] != v) ++at;
      // A corner not yet seen on this side is appended to local and its three coordinates are
      // copied. So one cube vertex gets a separate position on every side that uses it.
      if (at == local.size()) {
        local.push_back(v);
        m.positions.insert(m.positions.end(), cube.positions.begin() + 3 * v, cube.positions.begin() + 3 * v + 3);
      }
      m.faces.push_back(static_cast<std::uint32_t>(side * 4 + at));
    }
  }
  return m;
}

// Returns the hex digest, or an empty string when the digest is refused, so a refusal compares
// unequal to any 64-character hash.
std::string hash_of(const std::vector<double>& positions, const Faces& faces) {
  auto d = hash::entity_mesh_digest(positions, faces);
  return d ? hash::hex_digest(d.value()) : "";
}

TEST(CheckSolidTileLocal, Refusals) {
  const Faces face = {0, 1, 2};
  // A null text marks a value that must be accepted; both 99999.999 and 99999.99 are below 1e5 as
  // doubles, yet only the second passes.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {99999.999, "coordinate 99999.999 is not a finite tile-local value (require |coord| < 1e5): recenter via frame::recenter_f32 before packing (rule 5)"},
      {-100000.5, "coordinate -100000.5 is not a finite tile-local value (require |coord| < 1e5): recenter via frame::recenter_f32 before packing (rule 5)"},
      {std::numeric_limits<double>::quiet_NaN(), "coordinate NaN is not a finite tile-local value (require |coord| < 1e5): recenter via frame::recenter_f32 before packing (rule 5)"},
      {99999.99, nullptr},
  };
  for (const Case& c : cases) {
    // Only the third vertex's z varies, so the message names exactly that coordinate.
    const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, c.value};
    auto r = check_solid_tile_local("b7", p, face);
    if (!c.text) {
      EXPECT_TRUE(r) << c.value;
      continue;
    }
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().id, "b7");
    EXPECT_EQ(r.error().message(), c.text);
  }
  const std::vector<double> flat = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Index 3 against three vertices is refused here without the vertex count that clean_solid's
  // weld puts in its message.
  auto r = check_solid_tile_local("b8", flat, Faces{0, 1, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "index 3 out of range");
}

TEST(CleanSolid, NoFacesIsLeftOut) {
  auto r = clean_solid("empty", {0, 0, 0, 1e9, 0, 0}, {}, false);  // not hashed, so not refused
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value());
}

TEST(CleanSolid, SplitCubeHashesAsTheWeldedCube) {
  const testing::Mesh split = split_cube();
  const testing::Mesh cube = testing::cube();
  // The welded cube: positions in first-occurrence order, faces remapped.
  Faces welded_faces = split.faces;
  std::vector<double> welded_positions;
  {
    // order holds cube vertices in first-seen order, and remap sends split index i to its welded
    // index. For example, side 0's three first corners become welded 0, 1, 2.
    std::vector<std::uint32_t> order;  // cube vertex of each welded vertex
    std::vector<std::uint32_t> remap(24);
    for (std::uint32_t i = 0; i < 24; ++i) {
      std::uint32_t v = 0;
      // Each split position is matched by exact equality to a cube vertex, since split_cube copied
      // the coordinates verbatim.
      while (!std::equal(split.positions.begin() + 3 * i, split.positions.begin() + 3 * i + 3,
                         cube.positions.begin() + 3 * v)) ++v;
      std::size_t at = std::find(order.begin(), order.end(), v) - order.begin();
      if (at == order.size()) {
        order.push_back(v);
        welded_positions.insert(welded_positions.end(), split.positions.begin() + 3 * i, split.positions.begin() + 3 * i + 3);
      }
      remap[i] = static_cast<std::uint32_t>(at);
    }
    for (std::uint32_t& c : welded_faces) c = remap[c];
  }
  const std::string want = hash_of(welded_positions, welded_faces);
  // 64 hex characters is a SHA-256 digest; an empty string here would mean the welded mesh was
  // refused.
  ASSERT_EQ(want.size(), 64u);
  // The split mesh hashes differently, so the equal hashes below show that clean_solid welds
  // before hashing.
  EXPECT_NE(want, hash_of(split.positions, split.faces));

  auto on = clean_solid("cube", split.positions, split.faces, false);
  ASSERT_TRUE(on && on.value());
  const CleanedSolid& a = *on.value();
  EXPECT_EQ(a.id, "cube");
  EXPECT_EQ(a.entity_hash, want);
  EXPECT_EQ(a.positions, welded_positions);
  EXPECT_EQ(a.faces, welded_faces);
  // The 24 split positions weld to the cube's 8, hence the 16.
  EXPECT_EQ(a.counts, (SolidCleanCounts{16, 0, 0, 0, 1, 0}));

  // With true, the positions and faces come back as given and the counts differ, but the hash
  // still equals the welded cube's.
  auto off = clean_solid("cube", split.positions, split.faces, true);
  ASSERT_TRUE(off && off.value());
  const CleanedSolid& b = *off.value();
  EXPECT_EQ(b.entity_hash, want);
  EXPECT_EQ(b.positions, split.positions);
  EXPECT_EQ(b.faces, split.faces);
  EXPECT_EQ(b.counts, (SolidCleanCounts{0, 0, 0, 0, 0, 6}));
}

TEST(CleanSolid, OffKeepsOpenWindingsAndRepeatedCorners) {
  // A strip wound against itself and a face with a repeated corner.
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // The second face runs edge 1-2 the same way as the first, and the third face repeats corner 1.
  const Faces faces = {0, 1, 2, 1, 2, 3, 1, 1, 2};
  auto off = clean_solid("s", p, faces, true);
  ASSERT_TRUE(off && off.value());
  EXPECT_EQ(off.value()->faces, faces);
  EXPECT_EQ(off.value()->counts, (SolidCleanCounts{0, 0, 0, 0, 0, 2}));
  auto on = clean_solid("s", p, faces, false);
  ASSERT_TRUE(on && on.value());
  // Without the flag, the repeated-corner face is dropped. The second face is rewound to 1, 3, 2,
  // so it runs the shared edge opposite to the first.
  EXPECT_EQ(on.value()->faces, (Faces{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(on.value()->counts, (SolidCleanCounts{0, 1, 0, 0, 0, 1}));
}

TEST(CleanSolid, InwardCubeTurnsOutwardButCountsNoFlips) {
  const testing::Mesh cube = testing::cube();
  auto r = clean_solid("c", cube.positions, testing::reversed(cube.faces), false);
  ASSERT_TRUE(r && r.value());
  // Turning every face of the inward cube outward gives back the fixture's own faces, and this is
  // not counted as flipping.
  EXPECT_EQ(r.value()->faces, cube.faces);
  EXPECT_EQ(r.value()->counts.faces_flipped, 0u);
}

TEST(CleanSolid, RefusalsCarryTheId) {
  // Not tile-local: the hash refuses it.
  auto r = clean_solid("far", {0, 0, 0, 200000, 0, 0, 0, 1, 0}, {0, 1, 2}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().id, "far");
  EXPECT_EQ(r.error().message(),
            "coordinate 200000 is not a finite tile-local value (require |coord| < 1e5): recenter via frame::recenter_f32 before packing (rule 5)");
  // The cleaning weld refuses an index the hash let through unwelded.
  r = clean_solid("bad", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 5}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().id, "bad");
  EXPECT_EQ(r.error().message(), "index 5 out of range for 3 vertices");
}

}  // namespace
}  // namespace om::mesh
