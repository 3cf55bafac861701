/*
 * Tests the layer helpers: the canonical text write_geometry_key writes for a JSON value,
 * ring_centroid on rings with exact answers, and merging. Merging tile documents one by one into a
 * LayerMerge and finishing it must give the same text as merge_tile_layers over the whole array of
 * tiles.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "layers/layer_merge.h"
#include "layers/vegetation_seat.h"

namespace om::layers {
namespace {

// Fails the test, showing the text, when it does not parse.
json::Document parsed(const std::string& text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return std::move(doc).value();
}

std::string key_of(const std::string& text) {
  const std::string owned = text;
  const json::Document doc = parsed(owned);
  std::string out;
  write_geometry_key(doc.root(), out);
  return out;
}

TEST(GeometryKey, CanonicalText) {
  // Keys sort bytewise ("" first, then "a", "ab", "b"; "az" before "aé" since é's UTF-8 bytes
  // exceed 'z'), escapes are decoded and a quote re-escaped, and numbers written with a fraction
  // or exponent come out as doubles with ".0" (1e2 as 100.0, -0 as -0.0), while integers, even
  // 2^64 - 1, stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":[1,2.0,-3,1e2],"a":{"y":null,"x":true},"ab":"\u0041\"","":false})",
       R"({"":false,"a":{"x":true,"y":null},"ab":"A\"","b":[1,2.0,-3,100.0]})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {R"({"a\u00e9":1,"a":2,"az":3})", R"({"a":2,"az":3,"aé":1})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(key_of(in), want) << in;
}

TEST(GeometryKey, DeepNestingWithinReaderLimit) {
  // 120 arrays deep around one object: the text is already canonical, so it must come back
  // unchanged.
  const std::string text = std::string(120, '[') + "{\"a\":1}" + std::string(120, ']');
  EXPECT_EQ(key_of(text), text);
}

TEST(RingCentroid, ExactCases) {
  const json::Document square = parsed("[[0,0],[2,0],[2,2],[0,2],[0,0]]");
  const json::Document triangle = parsed("[[0,0],[4,0],[0,3],[0,0]]");
  const json::Document line = parsed("[[0,0],[1,1],[2,2]]");
  const json::Document none = parsed(R"(["a",1,[1]])");
  const auto s = ring_centroid(square.root());
  const auto t = ring_centroid(triangle.root());
  const auto l = ring_centroid(line.root());
  // Exact equality holds because these rings give results whose doubles are known exactly.
  ASSERT_TRUE(s && t && l);
  EXPECT_EQ(s->lon, 1.0);
  EXPECT_EQ(s->lat, 1.0);
  EXPECT_EQ(t->lon, 4.0 / 3.0);
  EXPECT_EQ(t->lat, 1.0);
  EXPECT_EQ(l->lon, 1.0);
  EXPECT_EQ(l->lat, 1.0);
  // A ring with no coordinate pairs has no centroid.
  EXPECT_FALSE(ring_centroid(none.root()));
}

// Folding tile by tile, each tile's document released after its fold, equals the whole merge.
TEST(LayerMerge, FoldEqualsWholeMerge) {
  // A fixed seed keeps the random tiles the same on every run.
  std::mt19937 rng(5);
  const char* names[] = {"water", "soil", "asphalt", "error", "traceback"};
  std::vector<std::string> tiles;
  for (int t = 0; t < 40; ++t) {
    // About one tile in eight is not an object, so both merges must treat null and a number alike.
    if (rng() % 8 == 0) {
      tiles.emplace_back(rng() % 2 ? "null" : "7");
      continue;
    }
    std::string tile = "{";
    const auto layers = static_cast<unsigned>(rng() % 4);
    for (unsigned l = 0; l < layers; ++l) {
      if (l > 0) tile += ',';
      // Names are drawn with repeats, so one tile can name the same layer twice.
      tile += '"' + std::string(names[rng() % 5]) + "\":";
      if (rng() % 6 == 0) {
        tile += "null";
        continue;
      }
      std::string features = "[";
      const auto n = static_cast<unsigned>(rng() % 5);
      for (unsigned f = 0; f < n; ++f) {
        if (f > 0) features += ',';
        // c is written either as an integer or with ".0", so equal numbers can differ in spelling.
        features += R"({"p":)" + std::to_string(rng() % 100) + R"(,"geometry":{"c":[)" +
                    std::to_string(rng() % 3) + (rng() % 2 ? ".0" : "") + "]}}";
      }
      features += ']';
      // Features come either as a bare array or wrapped in a FeatureCollection object.
      tile += rng() % 2 ? features : R"({"type":"FeatureCollection","features":)" + features + "}";
    }
    tiles.push_back(tile + "}");
  }
  std::string list = "[";
  for (std::size_t i = 0; i < tiles.size(); ++i) list += (i ? "," : "") + tiles[i];
  list += ']';
  const json::Document whole = parsed(list);
  const std::string expected = merge_tile_layers(whole.root());

  LayerMerge merge;
  for (const std::string& tile : tiles) {
    // Each document dies at the end of its iteration, so the fold must keep nothing that points
    // into it.
    const json::Document doc = parsed(tile);
    merge_layer_into(merge, doc.root());
  }
  EXPECT_EQ(finish_merged_layers(std::move(merge)), expected);
}

}  // namespace
}  // namespace om::layers
