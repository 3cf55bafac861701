#pragma once
// Category maps and categorical grids on the float grid wire. A category map numbers its labels
// 0, 1, 2, … in ascending order of their UTF-8 bytes (a prefix first: code point order, so "10"
// before "9" and "B" before "a"); the empty label is never a category.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace om::tiling {

// The labels of a category map in ordinal order: label k has ordinal k (held as a 64-bit float
// by the callers that write it).
class CategoryMap {
 public:
  const std::vector<std::string>& labels() const { return labels_; }
  // The ordinal of `label`, or nothing when the map does not list it.
  std::optional<std::size_t> find(std::string_view label) const;

 private:
  friend CategoryMap build_category_map(std::vector<std::string_view> labels);
  std::vector<std::string> labels_;
};

// Drops empty labels, sorts the rest by unsigned bytes and removes duplicates.
CategoryMap build_category_map(std::vector<std::string_view> labels);

// The category map of a JSON array of strings as compact JSON ({"A":0.0,"a":1.0}); a text that
// is not such an array is refused with the JSON reader's message.
Result<std::string, std::string> category_map_document(std::string_view categories_json);

// The grid record {"rows":R,"cols":C,"data_bin":"…"} of a JSON array of label rows under a JSON
// object of label → number. Refusals in order: the grid's JSON, the map's JSON, ragged rows.
Result<std::string, std::string> categorical_grid_document(std::string_view grid_json,
                                                           std::string_view cat_map_json);

}  // namespace om::tiling
