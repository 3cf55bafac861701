/*
 * Tests how parse_tiles_spec reads and refuses a `tiles` list, how feature_envelope and
 * coords_envelope derive a feature's lon/lat envelope, and the message texts of
 * parse_labelled_json and GeodataInputError. refusal parses a text with the shared
 * json::testing::parsed helper, requires the read to fail and returns its message, so each case
 * compares one string. The refusal table fixes both the messages and the order in which an
 * element's fields are checked. The envelope tables fix which bbox is used, which are ignored
 * without error, and how coordinates, collections and nesting widen the envelope.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <optional>
#include <string>
#include <string_view>

#include "geojson/geodata_input_error.h"
#include "json/json_reader.h"
#include "json/parsed_text.h"
#include "tiles_spec/feature_envelope.h"
#include "tiles_spec/labelled_json.h"
#include "tiles_spec/tiles_spec.h"

namespace om::tiles_spec {
namespace {

using json::testing::parsed;

// The operation name given to the reader; of the messages shown, only the empty-list one names it.
constexpr std::string_view kOp = "ground_materials_compose_tiles";

// Returns an empty string when the read succeeds, after EXPECT_FALSE has recorded the failure.
// That way the caller's comparison fails too, rather than reading an error that does not exist.
std::string refusal(std::string_view text, std::string_view op = kOp) {
  const json::Document d = parsed(text);
  auto read = parse_tiles_spec(d.root(), op);
  EXPECT_FALSE(read.ok()) << text;
  return read.ok() ? std::string() : read.error().message();
}

// Shared prefix of every bbox refusal. The reader appends the offending value as compact JSON, or
// null when bbox is absent, and a number written 1e2 comes back as 100.0.
const std::string kBbox =
    "`bbox` must be four finite numbers [min_lon, min_lat, max_lon, max_lat] with min <= max, got ";

// In the order the reader checks: the list, then per element id, bbox, chunk, duplicate; the
// first fault of the first faulty element decides.
TEST(TilesSpec, RefusalsInCheckOrder) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Any root that is not an array gets this one message, whether it is an object, null or a
  // string.
  const std::string not_array =
      "`tiles` must be a JSON array of {\"id\", \"bbox\", \"chunk\"?} objects";
  // A valid element used to build lists where only a later element is faulty.
  const std::string ok = R"({"id":"a","bbox":[0,0,1,1]})";
  const Case cases[] = {
      {"{}", not_array},
      {"null", not_array},
      {R"("tiles")", not_array},
      {"[]", "`tiles` is empty: ground_materials_compose_tiles needs at least one rectangle"},
      {R"([{"id":""}])", "tiles[0]: `id` must be a non-empty string"},
      {R"([{"id":7,"bbox":[0,0,1,1]}])", "tiles[0]: `id` must be a non-empty string"},
      {"[5]", "tiles[0]: `id` must be a non-empty string"},
      {R"([{"bbox":[0,0,1,1]}])", "tiles[0]: `id` must be a non-empty string"},
      {R"([{"id":null}])", "tiles[0]: `id` must be a non-empty string"},
      {"[" + ok + R"(,{"id":"b","bbox":[0,0,1,1]},{"id":""}])",
       "tiles[2]: `id` must be a non-empty string"},
      // The id is tested before the bbox of the same element.
      {R"([{"id":"","bbox":"x"}])", "tiles[0]: `id` must be a non-empty string"},
      {R"([{"id":"a"}])", "tile a: " + kBbox + "null"},
      {R"([{"id":"a","bbox":null}])", "tile a: " + kBbox + "null"},
      {R"([{"id":"a","bbox":[0,0,1]}])", "tile a: " + kBbox + "[0,0,1]"},
      {R"([{"id":"a","bbox":[1,0,0,1]}])", "tile a: " + kBbox + "[1,0,0,1]"},
      {R"([{"id":"a","bbox":[0,1,1,0]}])", "tile a: " + kBbox + "[0,1,1,0]"},
      {R"([{"id":"a","bbox":["0",0,1,1]}])", "tile a: " + kBbox + "[\"0\",0,1,1]"},
      {R"([{"id":"a","bbox":[1e2,0,1,1]}])", "tile a: " + kBbox + "[100.0,0,1,1]"},
      {R"([{"id":"a","bbox":[0,0,1,1,2]}])", "tile a: " + kBbox + "[0,0,1,1,2]"},
      {R"([{"id":"a","bbox":{"w":0}}])", "tile a: " + kBbox + "{\"w\":0}"},
      // The bbox is tested before the chunk.
      {R"([{"id":"a","bbox":[0],"chunk":3}])", "tile a: " + kBbox + "[0]"},
      {R"([{"id":"a","bbox":[0,0,1,1],"chunk":""}])",
       "tile a: `chunk` must be a non-empty string when it is present"},
      {R"([{"id":"a","bbox":[0,0,1,1],"chunk":3}])",
       "tile a: `chunk` must be a non-empty string when it is present"},
      {R"([{"id":"a","bbox":[0,0,1,1],"chunk":{}}])",
       "tile a: `chunk` must be a non-empty string when it is present"},
      {R"([{"id":"t1","bbox":[0,0,1,1]},{"id":"t1","bbox":[0,0,1,1]}])",
       "tile t1: duplicate tile id"},
      // The chunk is tested before the duplicate.
      {R"([{"id":"t1","bbox":[0,0,1,1]},{"id":"t1","bbox":[0,0,1,1],"chunk":false}])",
       "tile t1: `chunk` must be a non-empty string when it is present"},
      // An early fault wins over later ones.
      {R"([{"id":"a","bbox":[0,0,1]},{"id":""}])", "tile a: " + kBbox + "[0,0,1]"},
  };
  // For each case, the returned message must match exactly; the case text labels a failure.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(TilesSpec, EmptyListNamesTheCaller) {
  // The caller's operation name is spliced into the empty-list message verbatim.
  for (const std::string_view op :
       {"ground_materials_compose_tiles", "ground_materials_compose_and_merge",
        "buildings_assign_and_extrude", "buildings_assign_and_extrude_with_attributes"}) {
    EXPECT_EQ(refusal("[]", op),
              "`tiles` is empty: " + std::string(op) + " needs at least one rectangle");
  }
}

TEST(TilesSpec, AcceptedListKeepsOrderAndChunks) {
  // Ids are compared exactly, so "t2" and "T2" are not duplicates, and a blank "  " counts as
  // non-empty. A null chunk reads as absent, and extra keys are ignored. 3e0 is read as 3.
  const json::Document d = parsed(
      R"([{"id":"t2","bbox":[0,0,0,0],"chunk":null,"extra":[1]},)"
      R"({"id":"T2","bbox":[-1.5,2,3e0,4],"chunk":"c"},{"id":"  ","bbox":[1,1,2,2],"chunk":"c"}])");
  auto read = parse_tiles_spec(d.root(), kOp);
  ASSERT_TRUE(read.ok()) << read.error().message();
  const auto& tiles = read.value();
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].id, "t2");
  EXPECT_EQ(tiles[0].bbox, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(tiles[0].chunk);
  // roads_key gives the chunk when one is present, otherwise the id, so two tiles may share a key.
  EXPECT_EQ(roads_key(tiles[0]), "t2");
  EXPECT_EQ(tiles[1].id, "T2");
  EXPECT_EQ(tiles[1].bbox, (std::array<double, 4>{-1.5, 2, 3, 4}));
  EXPECT_EQ(tiles[1].chunk, std::optional<std::string>("c"));
  EXPECT_EQ(roads_key(tiles[1]), "c");
  EXPECT_EQ(tiles[2].id, "  ");
  EXPECT_EQ(roads_key(tiles[2]), "c");
}

std::optional<Envelope> feature(std::string_view text) {
  const json::Document d = parsed(text);
  return feature_envelope(d.root());
}

TEST(FeatureEnvelope, OwnBboxOrGeometry) {
  // A geometry whose envelope {50,60,51,62} differs from every bbox used, so each case shows which
  // of the two sources won.
  const std::string_view far_line = R"("geometry":{"type":"LineString","coordinates":[[50,60],[51,62]]})";
  struct Case {
    std::string text;
    std::optional<Envelope> envelope;
  };
  // A six-number bbox is read as min lon, min lat, min z, max lon, max lat, max z, so
  // [1,2,0,3,4,9] gives {1,2,3,4} and the z slots need not be numbers. [0,5,1,4,2,3] has inverted
  // latitudes and no geometry, so it yields nothing. A third coordinate in a position is ignored.
  // Positions that are not two numbers are skipped. Members of a GeometryCollection that are not
  // objects, or that have empty coordinates, add nothing. A nested "geometries" key is followed
  // even without a type and next to "coordinates", so [-4,9] and [0,0] both count. A "geometries"
  // that is an object yields nothing.
  const Case cases[] = {
      // A usable bbox decides, even far from the geometry.
      {std::string(R"({"bbox":[0,0,10,10],)") + std::string(far_line) + "}", Envelope{0, 0, 10, 10}},
      {R"({"bbox":[1,2,0,3,4,9]})", Envelope{1, 2, 3, 4}},
      {R"({"bbox":[1,2,"z",3,4,null]})", Envelope{1, 2, 3, 4}},
      // Unusable ones are ignored without error: inverted, a string, another length, non-finite.
      {std::string(R"({"bbox":[10,0,0,10],)") + std::string(far_line) + "}", Envelope{50, 60, 51, 62}},
      {std::string(R"({"bbox":["0",0,10,10],)") + std::string(far_line) + "}", Envelope{50, 60, 51, 62}},
      {std::string(R"({"bbox":[0,0,10],)") + std::string(far_line) + "}", Envelope{50, 60, 51, 62}},
      {R"({"bbox":[0,5,1,4,2,3]})", std::nullopt},
      {R"({"geometry":{"type":"Point","coordinates":[3,4,100]}})", Envelope{3, 4, 3, 4}},
      {R"({"geometry":{"type":"Polygon","coordinates":[[[0,0,9],[2,0,9],[2,3,-9],[0,0,9]]]}})",
       Envelope{0, 0, 2, 3}},
      {R"({"geometry":null,"bbox":"x"})", std::nullopt},
      {R"({"geometry":{"type":"Polygon","coordinates":[]}})", std::nullopt},
      {R"({"geometry":{"type":"MultiPoint","coordinates":[[1,1],["a",2],[2]]}})",
       Envelope{1, 1, 1, 1}},
      {R"({"geometry":{"type":"GeometryCollection","geometries":[)"
       R"({"type":"Point","coordinates":[1,1]},)"
       R"({"type":"LineString","coordinates":[[2,0],[3,5]]},)"
       R"({"type":"Point","coordinates":[]},7]}})",
       Envelope{1, 0, 3, 5}},
      {R"({"geometry":{"geometries":[{"geometries":[{"coordinates":[-4,9]}]}],"coordinates":[0,0]}})",
       Envelope{-4, 0, 0, 9}},
      {R"({"geometry":{"type":"GeometryCollection","geometries":{"coordinates":[1,1]}}})",
       std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"geometry":[1,2]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(feature(c.text), c.envelope) << c.text;
}

// coords_envelope widens acc in place. For the nullopt rows, the untouched kEmptyEnvelope must
// fail the min <= max test. A position whose second element is not a number adds nothing, while
// stray bare numbers between positions are skipped.
TEST(FeatureEnvelope, PositionsAndNesting) {
  struct Case {
    std::string_view coordinates;
    std::optional<Envelope> envelope;
  };
  const Case cases[] = {
      {"[1, [2, 3]]", std::nullopt},  // a position whose second element is no number
      {"[[1, 2], 5, [3, 4]]", Envelope{1, 2, 3, 4}},
      {"[[[[[[1, 2]]]]], [[7, -1]]]", Envelope{1, -1, 7, 2}},
      {"[]", std::nullopt},
      {"[[], 5, \"x\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::Document d = parsed(c.coordinates);
    Envelope acc = kEmptyEnvelope;
    coords_envelope(d.root(), acc);
    const bool taken = acc[0] <= acc[2] && acc[1] <= acc[3];
    EXPECT_EQ(taken ? std::optional<Envelope>(acc) : std::nullopt, c.envelope) << c.coordinates;
  }
}

TEST(FeatureEnvelope, DeepNestingDoesNotRecurse) {
  // 120 levels of brackets around one position. The parse allows a depth of 200 so the document
  // loads, and the walk must still reach the position at the bottom.
  std::string text(120, '[');
  text += "1,2";
  text.append(120, ']');
  auto d = json::parse(text, {.max_depth = 200});
  ASSERT_TRUE(d.ok());
  Envelope acc = kEmptyEnvelope;
  coords_envelope(d.value().root(), acc);
  EXPECT_EQ(acc, (Envelope{1, 2, 1, 2}));
}

// Intervals are closed, so a shared corner or edge counts as meeting, even for a degenerate
// envelope. An envelope ending one ulp west of 0 does not meet.
TEST(FeatureEnvelope, TouchingMeets) {
  const std::array<double, 4> box{0, 0, 1, 1};
  EXPECT_TRUE(envelope_meets({1, 1, 2, 2}, box));     // corner
  EXPECT_TRUE(envelope_meets({-1, 0.5, 0, 0.5}, box));  // west edge, degenerate
  EXPECT_TRUE(envelope_meets({0.2, 0.2, 0.3, 0.3}, box));
  EXPECT_FALSE(envelope_meets({-1, 0, std::nextafter(0.0, -1.0), 1}, box));
  EXPECT_FALSE(envelope_meets({0, 1.5, 1, 2}, box));
}

TEST(FeatureEnvelope, EntriesKeepOrderAndAbsence) {
  const json::Document d = parsed(R"([{"bbox":[0,0,1,1]},{"geometry":null},3])");
  // One entry per array element, in input order; an element without a usable envelope keeps an
  // empty envelope rather than being dropped.
  const auto entries = envelope_features(d.root());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].envelope, (Envelope{0, 0, 1, 1}));
  EXPECT_FALSE(entries[1].envelope);
  EXPECT_FALSE(entries[2].envelope);
  // A missing input gives an empty list.
  EXPECT_TRUE(envelope_features(std::nullopt).empty());
}

TEST(LabelledJson, PrefixesTheReadersMessage) {
  // The label and ": " are placed before the JSON reader's own message, which keeps its line and
  // column.
  auto bad = parse_labelled_json("[1,", "tiles");
  ASSERT_FALSE(bad.ok());
  const auto reader = json::parse("[1,");
  EXPECT_EQ(bad.error(), "tiles: " + reader.error().message());
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos);
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // 128 levels are refused under the default options and accepted when max_depth is 128.
  EXPECT_FALSE(parse_labelled_json(deep, "fc").ok());
  EXPECT_TRUE(parse_labelled_json(deep, "fc", {.max_depth = 128}).ok());
}

TEST(GeodataInputError, TiledTexts) {
  using geojson::GeodataInputError;
  // tiles_spec and overture_input carry given text; tile_compose places "tile <id>: " before the
  // reason.
  EXPECT_EQ(GeodataInputError::tiles_spec("`tiles` is empty").message(), "`tiles` is empty");
  EXPECT_EQ(GeodataInputError(geojson::GeodataInputErrorKind::RoadsByTileNotObject).message(),
            "`roads_by_tile` must be a JSON object of {key: FeatureCollection}");
  EXPECT_EQ(GeodataInputError::unknown_roads_key("t{0}").message(),
            "roads_by_tile names t{0}, which is not a rectangle id in `tiles` nor a chunk any "
            "rectangle names");
  EXPECT_EQ(GeodataInputError::overture_input("x").message(), "overture_fc: x");
  EXPECT_EQ(GeodataInputError::tile_compose("t 3", "why").message(), "tile t 3: why");
}

}  // namespace
}  // namespace om::tiles_spec
