/*
 * Checks that label_dictionary_index sorts labels by byte value and remaps the cells to match: "3"
 * (0x33) precedes "Z", lead byte 0xC3 sorts last, old index 0 ("b") becomes 3, and kMissingLabel
 * stays.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grid_json/area_grid.h"

namespace om::grid_json {
namespace {

TEST(CellText, LabelDictionarySortsByBytes) {
  std::vector<std::string> labels = {"b", "a", "3", "\xC3\xA9", "Z"};
  std::vector<std::uint8_t> cells = {0, 1, 2, kMissingLabel, 1, 3, 4};
  label_dictionary_index(cells, labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"3", "Z", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(cells, (std::vector<std::uint8_t>{3, 2, 0, kMissingLabel, 2, 4, 1}));
}

}  // namespace
}  // namespace om::grid_json
