/*
 * Runs synthesize_capture over lists of capture texts and checks its answers. A Captures provider
 * hands out texts by index and counts the reads, and a Collect sink records each delivered answer
 * with its index, counts terrain preparations and can ask the run to stop. An answer holds a
 * refusal text, buffers, or with the legacy flag a legacy synthesis; helpers pull out the refusal,
 * the buffers or the lowest sensor height. The tests cover when a box is seated on the ground,
 * refusal wording, the sensor ceiling and output switches, parity with the legacy shape, and how
 * neighbouring captures share one prepared terrain.
 */
#include "capture/synthesize_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json_reader.h"

namespace om::capture {
namespace {

// An axis-aligned box from (x0, y0, z0), wound outward, as a capture mesh object.
std::string box(double x0, double y0, double z0, double sx = 4, double sy = 3, double sz = 3) {
  // Vertex i takes the far side on x, y and z from bits 0, 1 and 2 of i, so vertex 0 is (x0,y0,z0)
  // and vertex 7 is the opposite corner; the 36 indices are twelve triangles, two per face.
  std::string c = R"({"coordinates":[)";
  for (int i = 0; i < 8; ++i) {
    if (i) c += ',';
    c += std::to_string(x0 + ((i & 1) ? sx : 0)) + ',' + std::to_string(y0 + ((i & 2) ? sy : 0)) + ',' +
         std::to_string(z0 + ((i & 4) ? sz : 0));
  }
  c += R"(],"indices":[0,2,3,0,3,1,4,5,7,4,7,6,0,1,5,0,5,4,2,6,7,2,7,3,0,4,6,0,6,2,1,3,7,1,7,5]})";
  return c;
}

// A flat square of ground at height z, 100 m a side around the origin.
std::string flat_ground(double z) {
  const std::string h = std::to_string(z);
  // Four corners at plus or minus 50, split into two triangles.
  return R"({"t":{"coordinates":[-50,-50,)" + h + ",50,-50," + h + ",50,50," + h + ",-50,50," + h +
         R"(],"indices":[0,1,2,0,2,3]}})";
}

std::string capture(std::string_view geometries, std::string_view ground, std::string_view alignment = {}) {
  // An empty alignment leaves the member out, which is not the same as passing the text null.
  std::string c = R"({"v":1,"geometries":)" + std::string(geometries) + R"(,"ground-geometry":)" + std::string(ground);
  if (!alignment.empty()) c += R"(,"terrain-alignment":)" + std::string(alignment);
  return c + "}";
}

struct Captures final : CaptureBytesProvider {
  std::vector<std::string> texts;
  mutable std::size_t calls = 0;
  // Counts reads so tests can see which captures the run fetched.
  std::string_view bytes(std::size_t i) const override {
    ++calls;
    return texts.at(i);
  }
};

struct Collect final : CaptureSink {
  std::vector<std::size_t> indices;
  std::vector<CaptureAnswer> answers;
  std::size_t preparations = 0;
  bool stop_first = false;
  bool deliver(std::size_t i, CaptureAnswer answer) override {
    indices.push_back(i);
    answers.push_back(std::move(answer));
    // Returning true asks synthesize_capture to stop after this answer.
    return stop_first;
  }
  void terrain_prepared(std::size_t) override { ++preparations; }
};

CaptureSynthArgs facades() {
  CaptureSynthArgs a;
  a.mode = "facades";
  a.grid_size = 1.0;
  a.offset = 0.1;
  a.max_sensors = 100000;
  return a;
}

std::vector<CaptureAnswer> run(const std::vector<std::string>& texts, const CaptureSynthArgs& args = facades(),
                               bool legacy = false, std::size_t* preparations = nullptr) {
  Captures p;
  p.texts = texts;
  Collect sink;
  // Runs the whole range from index 0; every capture, readable or not, must get exactly one
  // answer.
  synthesize_capture(p, 0, texts.size(), args, legacy, sink);
  EXPECT_EQ(sink.indices.size(), texts.size());
  if (preparations) *preparations = sink.preparations;
  return std::move(sink.answers);
}

CaptureAnswer run_one(const std::string& text, const CaptureSynthArgs& args = facades(), bool legacy = false) {
  return std::move(run({text}, args, legacy).at(0));
}

std::string refusal(const CaptureAnswer& a) {
  if (const auto* r = std::get_if<CaptureRefused>(&a)) return r->text;
  return "(answered)";
}

const CaptureBuffers& buffers(const CaptureAnswer& a) {
  // A refusal is reported as a test failure before std::get throws on it.
  if (const auto* r = std::get_if<CaptureRefused>(&a)) ADD_FAILURE() << r->text;
  return std::get<CaptureBuffers>(a);
}

double lowest_sensor_z(const CaptureAnswer& a) {
  const auto& p = buffers(a).buffers.points;
  double z = std::numeric_limits<double>::infinity();
  // Points are flat x,y,z triples, so z sits at every index equal to 2 mod 3; with no points the
  // result is infinity.
  for (std::size_t i = 2; i < p.size(); i += 3) z = std::min(z, p[i]);
  return z;
}

const std::string kBoxAt5 = R"({"b":)" + box(0, 0, 5) + "}";

// Which captures seat: a box floating 5 m above flat ground comes down only when seated.
TEST(CaptureSynthesis, SeatingFollowsTheCapturesOwnRule) {
  // A box at z 5 with no ground gives the reference height; a seated box drops to the ground at 0,
  // more than 4 m lower.
  const double floating = lowest_sensor_z(run_one(capture(kBoxAt5, "null")));
  EXPECT_GT(floating, 5.0);
  struct Case {
    std::string ground, alignment;
    bool seated, has_terrain;
  };
  // The alignment is only read when a ground is given. With a flat ground, both null and
  // auto-align seat the box, while as-is and assume-aligned keep it; an empty ground object builds
  // no terrain, so nothing is seated.
  const Case cases[] = {
      {"null", R"("auto-align")", false, false},
      {"null", R"("no such word")", false, false},  // not even looked at without a ground
      {flat_ground(0), "", false, true},             // no member: as it is
      {flat_ground(0), "null", true, true},
      {flat_ground(0), R"("auto-align")", true, true},
      {flat_ground(0), R"("as-is")", false, true},
      {flat_ground(0), R"("assume-aligned")", false, true},
      {"{}", "", false, false},
      {"{}", R"("auto-align")", false, false},  // no terrain to seat on
  };
  for (const Case& c : cases) {
    const CaptureAnswer a = run_one(capture(kBoxAt5, c.ground, c.alignment));
    ASSERT_EQ(refusal(a), "(answered)") << c.ground << c.alignment;
    EXPECT_EQ(buffers(a).has_terrain, c.has_terrain) << c.ground << c.alignment;
    EXPECT_EQ(lowest_sensor_z(a) < floating - 4, c.seated) << c.ground << c.alignment;
  }
}

// A box sunk 1 m into ground at z = 0 and left where it is loses the sensors below the ground,
// and the count is reported; without a ground nothing is culled. Disabled until synthesis culls
// against the sampler the run hands it.
TEST(CaptureSynthesis, CullsBelowTheTerrainWithoutSeating) {
  // The box spans z from -1 to 2, so its lowest sensors sit under ground at 0.
  const std::string sunk = R"({"b":)" + box(0, 0, -1) + "}";
  const CaptureAnswer plain = run_one(capture(sunk, "null"));
  const CaptureAnswer culled = run_one(capture(sunk, flat_ground(0)));
  EXPECT_EQ(buffers(plain).buffers.culled_below_terrain, 0u);
  EXPECT_GT(buffers(culled).buffers.culled_below_terrain, 0u);
  EXPECT_GE(lowest_sensor_z(culled), 0.0);
  EXPECT_LT(lowest_sensor_z(plain), 0.0);
}

TEST(CaptureSynthesis, Refusals) {
  // b2 is a valid box and a1 has no indices, so the refusal names a1.
  const std::string broken = R"({"b2":)" + box(10, 0, 0) + R"(,"a1":{"coordinates":[0,0,0]}})";
  const std::string deep = "{\"g\":" + std::string(130, '[') + std::string(130, ']') + "}";
  CaptureSynthArgs auto_word = facades();
  auto_word.mesh_cleaning = "Auto";
  CaptureSynthArgs too_many = facades();
  too_many.max_sensors = 4294967296;
  struct Case {
    std::string text;
    CaptureSynthArgs args;
    std::string refusal;
  };
  // The same broken mesh is worded as geometry "a1" when the capture seats and as mesh a1 when it
  // does not; mesh-cleaning words are case-sensitive, and max_sensors is capped at 2**32-1.
  const Case cases[] = {
      {capture(kBoxAt5, "{}", R"("sideways")"), facades(),
       R"(terrain-alignment: unrecognized value "sideways"; accepted values are "auto-align", "assume-aligned", "as-is")"},
      {capture(broken, flat_ground(0), R"("auto-align")"), facades(),
       R"(geometry "a1": missing indices / indices_bin)"},
      {capture(broken, flat_ground(0)), facades(), "mesh a1: missing indices / indices_bin"},
      {capture(kBoxAt5, R"({"t":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[]}})"), facades(),
       "malformed terrain mesh (coordinates/indices not %3 or index OOB)"},
      {capture(kBoxAt5, R"({"t":{"coordinates":[0,0,"x"],"indices":[]}})"), facades(),
       R"(ground geometry "t": non-numeric coordinate)"},
      {capture(kBoxAt5, "null"), auto_word, "invalid mesh-cleaning 'Auto' (expected one of: auto, off)"},
      {capture(kBoxAt5, "null"), too_many,
       "max_sensors 4294967296 exceeds 2**32-1: the portable ceiling shared by synthesis and mask hashing, "
       "because wasm32 would narrow it to a different value (and therefore a different cache key)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(run_one(c.text, c.args)), c.refusal) << c.text;

  // A ground too deep for the reader: the whole capture is read again to word it, at the
  // capture's own depth limit (one level more than the reader's default).
  const std::string unreadable = capture(kBoxAt5, deep);
  EXPECT_EQ(refusal(run_one(unreadable)),
            json::parse(unreadable, {.max_depth = json::kDefaultMaxDepth + 1}).error().message());
}

TEST(CaptureSynthesis, CeilingAndSwitches) {
  CaptureSynthArgs a = facades();
  // 4294967295 is the largest accepted max_sensors; one more is refused in the test above.
  a.max_sensors = 4294967295;
  EXPECT_EQ(refusal(run_one(capture(kBoxAt5, "null"), a)), "(answered)");

  a.emit_cell_tris = false;
  a.partial_cells = false;
  const CaptureAnswer plain = run_one(capture(kBoxAt5, "null"), a);
  EXPECT_FALSE(buffers(plain).buffers.cell_tris);
  EXPECT_FALSE(buffers(plain).buffers.cell_tris_offsets);
  EXPECT_FALSE(buffers(plain).buffers.cell_area);

  const CaptureAnswer full = run_one(capture(kBoxAt5, "null"));
  const auto& b = buffers(full).buffers;
  ASSERT_TRUE(b.cell_tris_offsets && b.cell_tris && b.cell_area);
  // There is one offset per point plus a closing one equal to the length of the flat triangle
  // list, and one area per point.
  EXPECT_EQ(b.cell_tris_offsets->size(), b.points.size() / 3 + 1);
  EXPECT_EQ(b.cell_tris_offsets->back(), b.cell_tris->size());
  EXPECT_EQ(b.cell_area->size(), b.points.size() / 3);
}

// The buffer form is built straight from the synthesis: it must carry what the shaped route gives.
TEST(CaptureSynthesis, BuffersMatchTheLegacyShape) {
  // Two boxes of different sizes, b at the origin and c at x 8, so there is more than one frame
  // and more than one entity.
  const std::string text = capture(R"({"b":)" + box(0, 0, 0) + R"(,"c":)" + box(8, 0, 0, 3, 5, 6) + "}", "null");
  const CaptureAnswer b = run_one(text);
  const CaptureAnswer l = run_one(text, facades(), true);
  const auto& buf = buffers(b).buffers;
  const auto& leg = std::get<CaptureLegacy>(l).synthesis;
  ASSERT_EQ(buf.points.size(), 3 * leg.points.size());
  for (std::size_t i = 0; i < leg.points.size(); ++i) {
    // Legacy points are triples; the buffer form flattens them in the same order.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(buf.points[3 * i + k], leg.points[i][k]);
  }
  ASSERT_TRUE(leg.cell_tris);
  std::vector<float> flat;
  std::vector<std::uint32_t> offsets{0};
  // Rebuilds the flat list and the running offsets from the legacy per-cell lists, starting at 0,
  // to compare with the buffer form.
  for (const auto& list : *leg.cell_tris) {
    flat.insert(flat.end(), list.begin(), list.end());
    offsets.push_back(static_cast<std::uint32_t>(flat.size()));
  }
  EXPECT_EQ(*buf.cell_tris, flat);
  EXPECT_EQ(*buf.cell_tris_offsets, offsets);
  EXPECT_EQ(buf.entity_hashes, leg.entity_hashes);
  EXPECT_EQ(buf.frames.size(), leg.frames.size());
  // The ground is null here, so the legacy answer carries no terrain.
  EXPECT_FALSE(std::get<CaptureLegacy>(l).terrain);
}

TEST(SynthesizeCapture, OnePreparationPerStretch) {
  const std::string g = flat_ground(0), other = flat_ground(1);
  const std::string a = capture(kBoxAt5, g), b = capture(kBoxAt5, g, R"("auto-align")");
  struct Case {
    std::vector<std::string> texts;
    std::size_t preparations;
  };
  // A prepared terrain is reused only while neighbouring captures share the same ground and a
  // compatible seating. A terrain prepared for seating also serves a later capture that keeps its
  // box, but not the other way round. A different ground, an unreadable capture or a capture
  // without ground ends the stretch.
  const Case cases[] = {
      {{a, a, a}, 1},
      {{a, capture(kBoxAt5, other), a}, 3},
      {{a, b}, 2},  // a's terrain was prepared without seating, b seats
      {{b, a}, 1},
      {{a, "{", a}, 2},  // an unreadable capture splits the stretch
      {{a, capture(kBoxAt5, "null"), a}, 2},
  };
  for (const Case& c : cases) {
    std::size_t preparations = 0;
    const auto answers = run(c.texts, facades(), false, &preparations);
    EXPECT_EQ(preparations, c.preparations);
    // Sharing a terrain changes no answer.
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      // Each capture run on its own is the reference for its shared-terrain answer.
      const CaptureAnswer alone = run_one(c.texts[i]);
      EXPECT_EQ(refusal(answers[i]), refusal(alone));
      if (refusal(alone) == "(answered)") {
        EXPECT_EQ(buffers(answers[i]).buffers.sensor_layout_hash, buffers(alone).buffers.sensor_layout_hash);
        EXPECT_EQ(buffers(answers[i]).buffers.points, buffers(alone).buffers.points);
      }
    }
  }
}

TEST(SynthesizeCapture, StopsWhenTheSinkAsks) {
  Captures p;
  p.texts = {capture(kBoxAt5, flat_ground(0)), capture(kBoxAt5, flat_ground(0))};
  Collect sink;
  sink.stop_first = true;
  // The sink asks to stop after the first answer, so the second capture is never fetched and bytes
  // is called once.
  synthesize_capture(p, 0, 2, facades(), false, sink);
  EXPECT_EQ(sink.indices, std::vector<std::size_t>{0});
  EXPECT_EQ(p.calls, 1u);

  Collect none;
  // An empty range delivers nothing and reads nothing.
  synthesize_capture(p, 1, 1, facades(), false, none);
  EXPECT_TRUE(none.indices.empty());
  EXPECT_EQ(p.calls, 1u);

  // A bad mode reaches every readable capture; the unreadable one keeps its own refusal.
  CaptureSynthArgs bad = facades();
  bad.mode = "walls";
  // The middle text is unreadable JSON, so it is refused before the mode is looked at.
  const auto answers = run({capture(kBoxAt5, "null"), "[", capture(kBoxAt5, flat_ground(0))}, bad);
  EXPECT_EQ(refusal(answers[0]), "invalid mode 'walls' (expected one of: facades, roofs, all)");
  EXPECT_EQ(refusal(answers[1]), json::parse("[").error().message());
  EXPECT_EQ(refusal(answers[2]), refusal(answers[0]));
}

}  // namespace
}  // namespace om::capture
