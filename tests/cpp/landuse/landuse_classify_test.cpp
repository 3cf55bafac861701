/*
 * Checks the land-use table: each of 49 entry words must map through landuse_class_of to a class
 * whose landuse_class_name is its row's category, and texts near those words must map to nothing.
 * Some category names are entries too (park, residential) but others, such as water or natural,
 * are not.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "landuse/landuse_classify.h"

namespace om::landuse {
namespace {

TEST(LandUse, TheFortyNineEntries) {
  struct Row {
    std::string_view category;
    std::vector<std::string_view> entries;
  };
  const Row rows[] = {
      {"residential", {"residential"}},
      {"commercial", {"retail", "commercial"}},
      {"industrial", {"quarry", "landfill", "industrial"}},
      {"institutional", {"government", "institutional"}},
      {"religious", {"religious", "place_of_worship"}},
      {"military", {"military"}},
      {"mixed_use", {"mixed", "mixed_use"}},
      {"infrastructure", {"port", "railway", "highway", "airport"}},
      {"agriculture", {"grass", "meadow", "orchard", "farmland", "farmyard", "vineyard"}},
      {"recreational",
       {"pitch", "dog_park", "recreation", "playground", "sports_centre", "recreation_ground"}},
      {"educational", {"school", "college", "education", "university"}},
      {"park", {"park", "garden", "allotments"}},
      {"cemetery", {"cemetery"}},
      {"forest", {"wood", "forest"}},
      {"construction", {"brownfield", "greenfield", "construction"}},
      {"natural", {"scrub", "heath", "wetland", "grassland", "nature_reserve"}},
      {"water", {"basin", "reservoir"}},
  };
  // Counting guards the table itself: the rows hold 1+2+3+2+2+1+2+4+6+6+4+3+1+2+3+5+2 = 49
  // entries.
  std::size_t count = 0;
  for (const Row& row : rows) {
    for (std::string_view e : row.entries) {
      const auto c = landuse_class_of(e);
      ASSERT_TRUE(c) << e;
      EXPECT_EQ(landuse_class_name(*c), row.category) << e;
      ++count;
    }
  }
  EXPECT_EQ(count, 49u);
}

TEST(LandUse, TextsThatAreNoEntry) {
  using namespace std::string_view_literals;
  // Matching is exact: case, spaces, a suffix, a prefix, a trailing newline, a trailing NUL.
  // "park\0"sv keeps the NUL in a view of length 5, while the plain literals convert only up to
  // their NUL.
  const std::string_view texts[] = {""sv, "water"sv, "natural", "agriculture", "infrastructure", "recreational", "educational",
        "other", "Park", "park ", " park", "parks", "par", "recreation_groundx",
        "nature_reservex", "sports_centre\n", "park\0"sv};
  for (std::string_view v : texts) {
    EXPECT_FALSE(landuse_class_of(v)) << v;
  }
}

}  // namespace
}  // namespace om::landuse
