/*
 * Turns JSON category lists and label grids into the float grid wire. build_category_map drops
 * empty labels, sorts the rest and removes duplicates, so a label's position is its ordinal. find
 * searches that same order, and category_map_document writes each position as a number.
 * categorical_grid_document reads cells through the LabelCell reader and maps each string through
 * the label-to-number object the caller passes, not through a built CategoryMap. It then hands the
 * flat row-major values to grid_record_json.
 */
#include "tiling/categorical.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "json/json_record.h"
#include "json/string_escape.h"
#include "text/number_text.h"
#include "tiling/grid.h"

namespace om::tiling {
namespace {

// One cell of a label grid: any JSON value, of which only a string names a category. Other
// values are checked for well-formedness and dropped.
struct LabelCell {
  // Holds nothing when the cell is not a string; an empty JSON string still gives a present but
  // empty label.
  std::optional<std::string> label;
};

}  // namespace
}  // namespace om::tiling

namespace om::json {
template <>
struct Reader<tiling::LabelCell> {
  static bool read(RecordReader& r, tiling::LabelCell& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c == '"') {
      out.label.emplace();
      return r.read_string(*out.label);
    }
    // Non-string cells are still parsed, so a malformed one refuses the whole grid, but their
    // label stays empty and they later become NaN.
    return r.skip_value();
  }
};
}  // namespace om::json

namespace om::tiling {

std::optional<std::size_t> CategoryMap::find(std::string_view label) const {
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned char.
  const auto it = std::lower_bound(labels_.begin(), labels_.end(), label,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  // lower_bound stops at the first label not below the query, so only an exact match there counts.
  // With labels [A, a], the query "B" lands on "a" (index 1), which differs, so it gives nothing.
  if (it == labels_.end() || *it != label) return std::nullopt;
  return static_cast<std::size_t>(it - labels_.begin());
}

CategoryMap build_category_map(std::vector<std::string_view> labels) {
  // Empty labels go before sorting so none of them can take an ordinal.
  std::erase_if(labels, [](std::string_view s) { return s.empty(); });
  std::sort(labels.begin(), labels.end());
  // unique only drops adjacent repeats, so it must follow the sort; ["b","a","b",""] ends as
  // ["a","b"].
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  CategoryMap map;
  // Owned copies, so the map outlives the storage behind the caller's views.
  map.labels_.assign(labels.begin(), labels.end());
  return map;
}

Result<std::string, std::string> category_map_document(std::string_view categories_json) {
  auto categories = json::read_typed<std::vector<std::string>>(categories_json);
  if (!categories) return fail(categories.error().message());
  const auto& list = categories.value();
  const CategoryMap map = build_category_map({list.begin(), list.end()});
  std::string out = "{";
  for (std::size_t i = 0; i < map.labels().size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, map.labels()[i]);
    out += ':';
    text::append_double(out, static_cast<double>(i), text::FloatLayout::Canonical);
  }
  out += '}';
  return out;
}

Result<std::string, std::string> categorical_grid_document(std::string_view grid_json,
                                                           std::string_view cat_map_json) {
  auto grid = json::read_typed<std::vector<std::vector<LabelCell>>>(grid_json);
  if (!grid) return fail(grid.error().message());
  auto map = json::read_typed<json::Map<double>>(cat_map_json);
  if (!map) return fail(map.error().message());
  const auto& rows = grid.value();
  // An empty grid has zero columns and gives a 0 × 0 record.
  const std::size_t cols = rows.empty() ? 0 : rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != cols) return fail(std::string("categorical grid rows must all have the same length"));
  }
  std::unordered_map<std::string_view, double> lookup;
  lookup.reserve(map.value().entries.size());
  // The keys are views into the parsed map, which lives until the function returns. When a label
  // appears twice in entries, the later value wins.
  for (const auto& [label, value] : map.value().entries) lookup[label] = value;

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> cells;
  cells.reserve(rows.size() * cols);  // both bounded by the document's own size
  for (const auto& row : rows) {
    for (const LabelCell& cell : row) {
      // Non-string cells and labels missing from the map both become NaN.
      double v = kNaN;
      if (cell.label) {
        const auto it = lookup.find(*cell.label);
        if (it != lookup.end()) v = it->second;
      }
      cells.push_back(v);
    }
  }
  auto record = grid_record_json(rows.size(), cols, cells);
  if (!record) return fail(record.error().message());
  return std::move(record.value());
}

}  // namespace om::tiling
