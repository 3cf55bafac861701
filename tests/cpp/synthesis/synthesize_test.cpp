/*
 * Checks synthesize_scene and synthesize_surfaces_output against exact results: sensor counts,
 * grid coarsening under max_sensors, frame keys and cell numbering across buildings, the
 * output-shaping switches, the wording and order of refusals, and output that stays identical
 * under shuffled input and thread limits. params, scene_of and run build a one-solid scene named
 * "w" and call synthesize_scene directly, so every warning starts with "building w". mesh_json,
 * text_of and output_text instead go through the geometries JSON text, and they turn every
 * outcome, refusals included, into a string that can be compared.
 */
#include "synthesis/synthesize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <variant>

#include "core/parallel.h"
#include "synthesis/synthesis_output.h"
#include "synthesis_fixtures.h"

namespace om::synthesis {
namespace {

using testing::Mesh;

// The offset stays at 0.1 for every test. The defaults of a 1 m grid and a cap of 1000 sensors
// keep the small test walls well under the cap unless a test lowers it.
surfgrid::SurfgridParams params(double grid = 1.0, std::uint32_t max_sensors = 1000) {
  surfgrid::SurfgridParams p;
  p.grid_size = grid;
  p.offset = 0.1;
  p.max_sensors = max_sensors;
  return p;
}

// scene_min_z is fixed at 0 so that only the solids vary between tests.
SurfgridScene scene_of(std::vector<SceneSolid> solids) {
  SurfgridScene s;
  s.solids = std::move(solids);
  s.scene_min_z = 0;
  return s;
}

// Wraps a single mesh as the solid "w" and passes nullptr as the second argument of
// synthesize_scene.
Result<SceneSynthesis, SurfgridError> run(const Mesh& m, surfgrid::SurfgridParams p) {
  std::vector<SceneSolid> solids;
  solids.push_back(testing::solid_of(m, "w"));
  return synthesize_scene(scene_of(std::move(solids)), nullptr, p);
}

// At a 1 m grid the 5 × 2 wall needs exactly 10 sensors, so a cap of 10 is met with no warning. A
// cap of 9 forces one doubling to 2 m, which leaves 3 sensors. At 0.5 m the wall needs more than
// 39 sensors, so it coarsens once to 1 m and 10 sensors.
TEST(Synthesis, CoarseningAtTheCap) {
  // A 5 × 2 wall: 10 sensors at 1 m.
  auto at10 = run(testing::wall(5, 2), params(1, 10));
  ASSERT_TRUE(at10);
  EXPECT_EQ(at10.value().points.size(), 10u);
  EXPECT_TRUE(at10.value().warnings.empty());
  auto at9 = run(testing::wall(5, 2), params(1, 9));
  ASSERT_TRUE(at9);
  EXPECT_EQ(at9.value().points.size(), 3u);
  EXPECT_EQ(at9.value().frames[0].grid_size, 2.0);
  EXPECT_EQ(at9.value().warnings,
            std::vector<std::string>{"building w: coarsened grid 1m \u2192 2m (3 sensors) to fit max_sensors=9"});
  auto half = run(testing::wall(5, 2), params(0.5, 39));
  ASSERT_TRUE(half);
  EXPECT_EQ(half.value().warnings[0], "building w: coarsened grid 0.5m \u2192 1m (10 sensors) to fit max_sensors=39");
  // Six doublings at most: the building keeps what it has at 64 times the grid.
  auto spent = run(testing::wall(5, 2), params(0.01, 0));
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent.value().frames[0].grid_size, 0.64);
  EXPECT_EQ(spent.value().warnings[0], "building w: coarsened grid 0.01m \u2192 0.64m (32 sensors) to fit max_sensors=0");
}

// The sliver gets no sensor, so it takes no frame number, and the +x wall is keyed w/1 rather than
// w/2.
TEST(Synthesis, FramesAreNumberedAmongRegionsWithSensors) {
  // Three separate walls in canonical order -x, -y, +x; the -y one is too small for a sensor.
  Mesh m;
  auto a = m.add(0, 0, 0), b = m.add(0, 0, 3), c = m.add(0, 3, 3), d = m.add(0, 3, 0);
  m.quad(a, b, c, d);  // -x
  a = m.add(5, 0, 0), b = m.add(5.01, 0, 0), c = m.add(5.01, 0, 0.01);
  m.faces.insert(m.faces.end(), {a, b, c});  // -y, a sliver
  a = m.add(9, 0, 0), b = m.add(9, 3, 0), c = m.add(9, 3, 3), d = m.add(9, 0, 3);
  m.quad(a, b, c, d);  // +x
  auto r = run(m, params());
  ASSERT_TRUE(r);
  ASSERT_EQ(r.value().frames.size(), 2u);
  EXPECT_EQ(r.value().frames[0].key, "w/0");
  EXPECT_EQ(r.value().frames[1].key, "w/1");
  // The u axis of the +x wall runs along +y.
  EXPECT_EQ(r.value().frames[1].u_axis, (std::array<double, 3>{0, 1, 0}));
}

// Cell indices keep counting across buildings: wall a owns cells 0 and 1, and wall b continues
// with 2, 3 and 4, while frame keys restart per building at b/0. Only b's hash is overridden, so a
// is expected to keep the hash of 64 '0' characters.
TEST(Synthesis, CellsCountOnAcrossBuildings) {
  std::vector<SceneSolid> solids;
  solids.push_back(testing::solid_of(testing::wall(2, 1), "a"));
  solids.push_back(testing::solid_of(testing::wall(3, 1, 5), "b"));
  solids[1].entity_hash = std::string(64, '1');
  auto r = synthesize_scene(scene_of(std::move(solids)), nullptr, params());
  ASSERT_TRUE(r);
  ASSERT_EQ(r.value().frames.size(), 2u);
  EXPECT_EQ(r.value().frames[0].cells, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(r.value().frames[1].cells, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(r.value().frames[1].key, "b/0");
  EXPECT_EQ(r.value().entity_hashes, (std::vector<std::string>{std::string(64, '0'), std::string(64, '1')}));
}

// Runs all four combinations of partial_cells and emit_cell_tris, passing the same flags to
// shape_synthesis_output. The 4 × 2 wall always gives 8 points. cell_area is present only with
// partial cells. cell_tris is present only when requested, with 8 lists when partial cells are on
// and none when they are off, and each list's length is a multiple of 9.
TEST(Synthesis, SwitchMatrix) {
  for (const bool partial : {false, true}) {
    for (const bool tris : {false, true}) {
      auto p = params();
      p.partial_cells = partial;
      p.emit_cell_tris = tris;
      auto r = run(testing::wall(4, 2), p);
      ASSERT_TRUE(r);
      const ShapedSynthesis s = shape_synthesis_output(std::move(r).value(), partial, tris);
      EXPECT_EQ(s.points.size(), 8u);
      EXPECT_EQ(s.cell_area.has_value(), partial);
      EXPECT_EQ(s.cell_tris.has_value(), tris);
      if (tris) {
        EXPECT_EQ(s.cell_tris->size(), partial ? 8u : 0u);
        for (const auto& list : *s.cell_tris) EXPECT_EQ(list.size() % 9, 0u);
      }
    }
  }
}

// Zero and NaN grids are refused with the same message. On the 10 × 5 wall, a 1e-5 grid gives 1e6
// × 5e5 = 5e11 cells, which is above the u32 budget. A 1e-300 grid overflows the u64 count itself.
TEST(Synthesis, Refusals) {
  EXPECT_EQ(run(testing::wall(5, 2), params(0)).error().message(), "grid_size must be finite and greater than 0");
  EXPECT_EQ(run(testing::wall(5, 2), params(std::nan(""))).error().message(),
            "grid_size must be finite and greater than 0");
  // 1e6 × 5e5 cells would be walked: refused before any walk.
  EXPECT_EQ(run(testing::wall(10, 5), params(1e-5)).error().message(),
            "surfgrid region grid cells 500000000000 exceed work budget 4294967295");
  EXPECT_EQ(run(testing::wall(10, 5), params(1e-300)).error().message(),
            "surfgrid region grid cells saturated u64 and are not safe to traverse");
  auto p = params();
  p.mode = surfgrid::SurfaceMode::Roofs;
  EXPECT_EQ(run(testing::wall(10, 5), p).error().message(),
            "analysis-surfaces found no matching surfaces in geometries");
  // The mode is still Roofs here, yet the version message wins, so the version is checked before
  // surfaces are matched.
  p.surfgrid_version = 4;
  EXPECT_EQ(run(testing::wall(10, 5), p).error().message(), "surfgrid-version 4 is not supported (expected 5 to 7)");
  // An empty list of solids is refused; the test does not check the message.
  EXPECT_FALSE(synthesize_scene(scene_of({}), nullptr, params()));
}

// ---- through the geometries text ------------------------------------------------------------

std::string mesh_json(const Mesh& m) {
  // std::to_string prints a double with six decimals, so coordinates are rounded to 1e-6 in the
  // text.
  std::string s = "{\"coordinates\":[";
  for (std::size_t k = 0; k < m.positions.size(); ++k) {
    if (k) s += ',';
    s += std::to_string(m.positions[k]);
  }
  s += "],\"indices\":[";
  for (std::size_t k = 0; k < m.faces.size(); ++k) {
    if (k) s += ',';
    s += std::to_string(m.faces[k]);
  }
  return s + "]}";
}

// Writes the entities in vector order as one JSON object keyed by name, without escaping the
// names, so a shuffled vector gives a differently ordered text.
std::string text_of(const std::vector<std::pair<std::string, Mesh>>& entities) {
  std::string s = "{";
  for (std::size_t k = 0; k < entities.size(); ++k) {
    if (k) s += ',';
    s += '"';
    s += entities[k].first;
    s += "\":";
    s += mesh_json(entities[k].second);
  }
  return s + "}";
}

// Inputs are fixed at mode "all", a 0.5 m grid, a 0.1 offset and a 200-sensor cap. Legacy output
// returns its JSON text, while buffer output returns only sensor_layout_hash. A refusal becomes
// "refused: " followed by the error.
std::string output_text(const std::string& geometries, bool buffers = false) {
  SynthArgsInput in;
  in.geometries_json = geometries;
  in.mode = "all";
  in.grid_size = 0.5;
  in.offset = 0.1;
  in.max_sensors = 200;
  auto out = synthesize_surfaces_output(in, buffers);
  if (!out) return "refused: " + out.error();
  if (auto* j = std::get_if<LegacyJson>(&out.value())) return j->text;
  return std::get<SynthesisBuffers>(out.value()).sensor_layout_hash;
}

// Builds 24 boxes whose sizes cycle with k. Each box is shifted 20 m per k along x, since every
// third position is an x coordinate.
TEST(Synthesis, ShuffledMapsAndThreadCountsGiveEqualBytes) {
  std::vector<std::pair<std::string, Mesh>> entities;
  for (int k = 0; k < 24; ++k) {
    std::string name = std::to_string(k);
    name.insert(name.begin(), 'b');
    entities.push_back({std::move(name), testing::box(3 + k % 5, 2 + k % 3, 4 + k % 4, 0)});
    for (std::size_t c = 0; c < entities.back().second.positions.size(); c += 3) {
      entities.back().second.positions[c] += 20.0 * k;
    }
  }
  // "twin" has geometry identical to b3 under another name, so the output must order the two
  // copies without relying on map order.
  entities.push_back({"twin", entities[3].second});  // same mesh, ordered by uuid
  const std::string reference = output_text(text_of(entities));
  // rfind at position 0 tests whether the text starts with "refused".
  ASSERT_EQ(reference.rfind("refused", 0), std::string::npos) << reference;
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(entities.begin(), entities.end(), rng);
    const std::string text = text_of(entities);
    {
      // The one-thread limit is held only inside this block; the eight-thread limit that follows
      // lasts to the end of the round.
      ThreadLimit one(1);
      EXPECT_EQ(output_text(text), reference);
    }
    ThreadLimit eight(8);
    EXPECT_EQ(output_text(text), reference);
    // Buffer output is compared only with itself, for two texts built from the same shuffled
    // order, not with the legacy reference.
    EXPECT_EQ(output_text(text, true), output_text(text_of(entities), true));
  }
}

// Starts with every argument wrong and fixes one per step, so each message shows which check comes
// next. The order is: the JSON shape, the mode, max_sensors, mesh-cleaning, surfgrid-version,
// grid_size, offset, mesh content, and finally the surface match.
TEST(Synthesis, RefusalsComeInOrder) {
  SynthArgsInput in;
  in.geometries_json = "[]";
  in.mode = "Facades";
  in.grid_size = 0;
  // 2³², one more than the largest u32.
  in.max_sensors = std::uint64_t{1} << 32;
  auto r = synthesize_surfaces_output(in, false);
  EXPECT_EQ(r.error(), "invalid type: sequence, expected a map at line 1 column 0");
  in.geometries_json = "{}";
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(),
            "invalid mode 'Facades' (expected one of: facades, roofs, all)");
  in.mode = "facades";
  EXPECT_NE(synthesize_surfaces_output(in, false).error().find("max_sensors 4294967296 exceeds 2**32-1"),
            std::string::npos);
  in.max_sensors = 4294967295u;
  in.mesh_cleaning = "Auto";
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "invalid mesh-cleaning 'Auto' (expected one of: auto, off)");
  in.mesh_cleaning = "off";
  in.surfgrid_version = 4;
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "surfgrid-version 4 is not supported (expected 5 to 7)");
  in.surfgrid_version.reset();
  // Mesh a has coordinates but no indices, yet it is reported only after the grid and offset
  // checks pass.
  in.geometries_json = "{\"a\":{\"coordinates\":[0,0,0]},\"b\":{}}";
  // The offset is NaN while the grid is still 0, and the grid error is reported first.
  in.offset = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "grid_size must be finite and greater than 0");
  in.grid_size = 1;
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "offset must be finite");
  in.offset = -std::numeric_limits<double>::infinity();
  // Buffer output applies the same offset check.
  EXPECT_EQ(synthesize_surfaces_output(in, true).error(), "offset must be finite");
  in.offset = 0.1;
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "mesh a: missing indices / indices_bin");
  in.geometries_json = "{}";
  EXPECT_EQ(synthesize_surfaces_output(in, false).error(), "analysis-surfaces found no matching surfaces in geometries");
}

}  // namespace
}  // namespace om::synthesis
