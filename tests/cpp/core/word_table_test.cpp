/*
 * Tests the word tables that map enum values to their spellings and back. Every table's words must
 * round-trip through find, word and parse, and a few stored enum values must stay fixed. Refusal
 * texts are filled from each table's template, with the given text inserted raw or quoted and
 * escaped. Two local tables show how the template slots expand for three words. The last test
 * checks the range checks for the surfgrid version and the sensor ceiling, including a value past
 * 32 bits that must not wrap into the accepted range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/word_table.h"
#include "hash/content_hash.h"
#include "mesh/mesh_clean.h"
#include "surfgrid/surfgrid_params.h"

namespace om {
namespace {

// Each table reads its own words and gives them back; anything else, however close, is refused.
template <class Table>
void expect_round_trip(const Table& table) {
  // words() yields every spelling. find must succeed for each one, and word and parse must agree
  // with it, so a table giving two words to one value fails here.
  for (const std::string_view word : table.words()) {
    const auto value = table.find(word);
    ASSERT_TRUE(value.has_value()) << word;
    EXPECT_EQ(table.word(*value), word);
    EXPECT_EQ(table.parse(word).value(), *value);
  }
}

TEST(WordTable, EveryTableRoundTrips) {
  expect_round_trip(surfgrid::kSurfaceModes);
  expect_round_trip(surfgrid::kMeshCleanings);
  expect_round_trip(hash::kComposeLevels);
  expect_round_trip(mesh::kCoordinateDtypes);
  EXPECT_EQ(surfgrid::kSurfaceModes.word(surfgrid::SurfaceMode::Roofs), "roofs");
  EXPECT_EQ(surfgrid::kMeshCleanings.word(surfgrid::MeshCleaning::Off), "off");
  // The stored values are part of the contract.
  EXPECT_EQ(static_cast<int>(*surfgrid::kSurfaceModes.find("all")), 2);
  EXPECT_EQ(static_cast<int>(*surfgrid::kMeshCleanings.find("off")), 1);
}

TEST(WordTable, RefusalTexts) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Each case pairs the produced text with the expected one. Matching is exact and case-sensitive,
  // so 'Roofs', 'Auto' and a trailing space are refused, and the empty string gives empty quotes.
  // Table parse errors are compared as strings, while parse_surface_mode and parse_compose_level
  // errors are compared through message().
  const Case cases[] = {
      {surfgrid::kSurfaceModes.parse("Roofs").error(),
       "invalid mode 'Roofs' (expected one of: facades, roofs, all)"},
      {surfgrid::kSurfaceModes.parse("").error(),
       "invalid mode '' (expected one of: facades, roofs, all)"},
      {surfgrid::parse_surface_mode("roofs ").error().message(),
       "invalid mode 'roofs ' (expected one of: facades, roofs, all)"},
      {surfgrid::parse_mesh_cleaning("Auto").error(),
       "invalid mesh-cleaning 'Auto' (expected one of: auto, off)"},
      // The given text is inserted unchanged, quotes and line breaks included.
      {surfgrid::parse_mesh_cleaning("o'f\nf").error(),
       "invalid mesh-cleaning 'o'f\nf' (expected one of: auto, off)"},
      {hash::parse_compose_level("Tile").error().message(),
       WireError::not_hashable("invalid compose level 'Tile' (expected one of: tile, layer)")
           .message()},
      // dtype shows the given text quoted and escaped.
      {mesh::kCoordinateDtypes.parse("f16").error(), "dtype must be \"f32\" or \"f64\", got \"f16\""},
      {mesh::kCoordinateDtypes.parse("f\"3\\2\t").error(),
       "dtype must be \"f32\" or \"f64\", got \"f\\\"3\\\\2\\t\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WordTable, ListsThreeOrMoreWords) {
  enum class Size : std::uint8_t { S, M, L };
  // In the template, {0} is the given text raw and {1} is it quoted. {2} is the words joined by
  // commas, and {3} is the quoted words with "or" before the last.
  constexpr auto sizes =
      make_word_table<Size>("{0}|{1}|{2}|{3}", {{Size::S, "s"}, {Size::M, "m"}, {Size::L, "l"}});
  EXPECT_EQ(sizes.refusal_text("x"), "x|\"x\"|s, m, l|\"s\", \"m\" or \"l\"");
  // find works in a constant expression and is case-sensitive, so "M" is not found.
  static_assert(sizes.find("m") == Size::M && !sizes.find("M"));
}

TEST(WordTable, ListsWordsBarred) {
  enum class Size : std::uint8_t { S, M, L };
  // {4} lists the words joined by bars.
  constexpr auto sizes = make_word_table<Size>("size '{0}' (expected {4})",
                                               {{Size::S, "s"}, {Size::M, "m"}, {Size::L, "l"}});
  EXPECT_EQ(sizes.refusal_text("XL"), "size 'XL' (expected s|m|l)");
}

TEST(SurfgridRanges, VersionAndSensorCeiling) {
  struct Case {
    std::uint64_t version;
    const char* refusal;  // null when accepted
  };
  // 2^32+5 must be refused with its full value, so the check works on all 64 bits rather than on a
  // truncated 5.
  const Case versions[] = {
      {4, "surfgrid-version 4 is not supported (expected 5 to 7)"},
      {5, nullptr},
      {7, nullptr},
      {8, "surfgrid-version 8 is not supported (expected 5 to 7)"},
      {(std::uint64_t{1} << 32) + 5, "surfgrid-version 4294967301 is not supported (expected 5 to 7)"},
  };
  for (const Case& c : versions) {
    const auto r = surfgrid::check_surfgrid_version(c.version);
    if (c.refusal) {
      EXPECT_EQ(r.error().message(), c.refusal);
    } else {
      EXPECT_EQ(r.value(), c.version);
    }
  }
  // The ceiling is inclusive at 2^32-1, and one more is refused.
  EXPECT_EQ(surfgrid::check_max_sensors(4294967295u).value(), 4294967295u);
  EXPECT_EQ(surfgrid::check_max_sensors(4294967296u).error().message(),
            "max_sensors 4294967296 exceeds 2**32-1: the portable ceiling shared by synthesis and "
            "mask hashing, because wasm32 would narrow it to a different value (and therefore a "
            "different cache key)");
}

}  // namespace
}  // namespace om
