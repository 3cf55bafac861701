// The area JSON grid read in place: the document is checked and the arm read in one walk; a
// grid that turns out categorical is read a second time, over its arm only, for its labels.

#include "grid_json/area_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "grid_json/arm_walk.h"
#include "text/decimal_text.h"
#include "surface_values/surface_values.h"
#include "json/compact_writer.h"
#include "json/js_writer.h"
#include "json/json_limits.h"
#include "json/json_reader.h"
#include "text/white_space.h"

namespace om {
namespace {

using grid_json::ArmLayout;
using grid_json::Number;
using grid_json::number_value;
using grid_json::Scanner;
using E = json::JsonErrorCode;

using G = JsonGridErrorKind;

// The value arms by precedence: `output` over `matrix` over `data` over `values`.
constexpr std::string_view kArmKeys[] = {"output", "matrix", "data", "values"};
constexpr int kNoRank = 4;

double missing() { return std::bit_cast<double>(kMissingF64Bits); }

std::string compact_of(std::string_view source) {
  auto doc = json::parse(source, {.max_depth = UINT32_MAX});
  return doc ? json::compact_text(doc.value().root()) : std::string(source);
}

// Pass one: the shape, the first refused cell, the kind, and the values of a numeric grid.
struct NumericPass {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::optional<std::uint64_t> non_array_row;
  std::optional<std::uint64_t> ragged_row;
  std::uint64_t ragged_cells = 0;
  bool bad_cell = false;
  std::string bad_text;
  bool categorical = false;
  std::vector<double> values;

  void row(std::uint64_t index, bool is_array) {
    rows = index + 1;
    if (!is_array && !non_array_row) non_array_row = index;
  }
  void end_row(std::uint64_t index, std::uint64_t cells) {
    if (index == 0) cols = cells;
    else if (cells != cols && !ragged_row) {
      ragged_row = index;
      ragged_cells = cells;
    }
  }
  void push(double v) {
    if (!categorical) values.push_back(v);
  }
  void refuse(std::string text) {
    if (!bad_cell) {
      bad_cell = true;
      bad_text = std::move(text);
    }
    push(0);
  }
  void cell_null() { push(missing()); }
  void cell_bool(bool b) { refuse(b ? "true" : "false"); }
  void cell_number(double value) { push(value); }
  void cell_nested(bool, std::string_view source) { refuse(compact_of(source)); }
  void cell_string(std::string_view s) {
    if (categorical) return;
    if (s.empty()) return push(missing());
    const std::string_view trimmed = text::trim_white_space(s);
    if (trimmed.empty()) return push(0.0);
    const std::optional<double> v = text::parse_decimal(trimmed);
    if (!v || std::isnan(*v)) {
      categorical = true;
      values = {};
      return;
    }
    push(std::isfinite(*v) ? *v : missing());
  }
};

// Pass two of a categorical grid: labels numbered in order of first appearance.
struct LabelPass {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint8_t, Hash, std::equal_to<>> ids;
  std::vector<std::string> labels;
  std::uint64_t distinct = 0;
  std::vector<std::uint8_t> cells;
  std::string js;

  void row(std::uint64_t, bool) {}
  void end_row(std::uint64_t, std::uint64_t) {}
  void label(std::string_view text) {
    auto it = ids.find(text);
    if (it == ids.end()) {
      ++distinct;
      // Past the bound only the count matters; the map still holds each label once.
      const auto id = labels.size() < kMaxTileLabels ? static_cast<std::uint8_t>(labels.size())
                                                     : kMissingLabel;
      if (labels.size() < kMaxTileLabels) labels.emplace_back(text);
      it = ids.emplace(std::string(text), id).first;
    }
    cells.push_back(it->second);
  }
  void cell_null() { cells.push_back(kMissingLabel); }
  void cell_bool(bool) { cells.push_back(kMissingLabel); }
  void cell_nested(bool, std::string_view) { cells.push_back(kMissingLabel); }
  void cell_number(double value) {
    js.clear();
    json::write_js_number(value, js);
    label(js);
  }
  void cell_string(std::string_view s) {
    if (s.empty()) return cells.push_back(kMissingLabel);
    label(s);
  }
};

struct Legend {
  bool present = false;
  std::optional<double> value;
};

// What a root object says, read member by member.
struct RootObject {
  Legend legends[4];  // min-legend, minLegend, max-legend, maxLegend
  bool surfaces = false;
  bool arm_present[4] = {};
  bool arm_is_array[4] = {};
  int candidate_rank = kNoRank;  // the arm read so far, by rank
  NumericPass candidate;
  std::size_t candidate_start = 0, candidate_end = 0;
};

std::optional<double> resolve(const Legend& first, const Legend& second) {
  return first.present ? first.value : second.value;
}

int arm_rank(std::string_view key) {
  for (int r = 0; r < kNoRank; ++r) {
    if (key == kArmKeys[r]) return r;
  }
  return kNoRank;
}

int legend_slot(std::string_view key) {
  constexpr std::string_view kLegendKeys[] = {"min-legend", "minLegend", "max-legend", "maxLegend"};
  for (int i = 0; i < 4; ++i) {
    if (key == kLegendKeys[i]) return i;
  }
  return -1;
}

JsonGridError reader_error(const json::JsonError& e) { return JsonGridError::not_json(e.message()); }

// Reads a legend member's value: a number gives the bound, anything else is checked only.
bool read_legend(Scanner& s, std::string& scratch, Legend& legend) {
  legend.present = true;
  legend.value.reset();
  const int c = s.peek_nonws();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n{};
    if (!s.scan_number(n, true)) return false;
    legend.value = number_value(n);
    return true;
  }
  return grid_json::check_value(s, scratch);
}

// Reads the members of a root object, the scanner at its '{'; arms are read as they come, but
// only while no arm of higher precedence has been seen, so at most one is held at a time.
bool read_root_object(Scanner& s, std::string& scratch, RootObject& root) {
  return grid_json::read_members(s, scratch, [&](std::string_view key, int c) {
    const int rank = arm_rank(key);
    const int slot = legend_slot(key);
    if (key == "surfaces") root.surfaces = true;
    if (slot >= 0) return read_legend(s, scratch, root.legends[slot]);
    if (rank == kNoRank) return grid_json::check_value(s, scratch);
    bool higher_seen = false;
    for (int r = 0; r < rank; ++r) higher_seen = higher_seen || root.arm_present[r];
    root.arm_present[rank] = true;
    root.arm_is_array[rank] = c == '[';
    if (c == '[' && !higher_seen) {
      root.candidate = NumericPass{};
      root.candidate.values.reserve(grid_json::cell_reservation(s.text().size() - s.offset()));
      root.candidate_rank = rank;
      root.candidate_start = s.offset();
      bool rows;
      if (!grid_json::read_arm(s, ArmLayout::Rows, scratch, root.candidate, rows)) return false;
      root.candidate_end = s.offset();
      return true;
    }
    if (c != '[' && root.candidate_rank >= rank) {
      root.candidate = NumericPass{};
      root.candidate_rank = kNoRank;
    }
    return grid_json::check_value(s, scratch);
  });
}

// The grid from pass one, and pass two over the arm's text when it is categorical.
Result<AreaJsonGrid, JsonGridError> finish(NumericPass& pass, std::string_view arm,
                                           std::uint32_t depth_left, AreaJsonGrid grid) {
  if (pass.non_array_row) return fail(JsonGridError::of(G::RowNotArray));
  if (pass.ragged_row) {
    return fail(JsonGridError::ragged(*pass.ragged_row, pass.ragged_cells, pass.cols));
  }
  if (pass.bad_cell) {
    return fail(JsonGridError::cell(pass.categorical, std::move(pass.bad_text)));
  }
  // The arm's own text bounds both counts far below 2^32.
  grid.rows = static_cast<std::uint32_t>(pass.rows);
  grid.cols = static_cast<std::uint32_t>(pass.cols);
  if (!pass.categorical) {
    grid.cells = NumericCells{std::move(pass.values)};
    return grid;
  }
  LabelPass labels;
  labels.cells.reserve(pass.rows * pass.cols);
  Scanner s(arm);
  s.remaining_depth = depth_left;
  std::string scratch;
  bool rows;
  const bool read = grid_json::read_arm(s, ArmLayout::Rows, scratch, labels, rows);
  (void)read;  // the arm was read without error by pass one
  if (labels.distinct > kMaxTileLabels) return fail(JsonGridError::too_many_labels(labels.distinct));
  label_dictionary_index(labels.cells, labels.labels);
  grid.cells = CategoricalCells{std::move(labels.cells), std::move(labels.labels)};
  return grid;
}

}  // namespace

std::optional<std::string> categorical_cell_label(const Number& number) {
  std::string out;
  json::write_js_number(number_value(number), out);
  return out;
}

std::optional<std::string> categorical_cell_label(std::string_view string) {
  if (string.empty()) return std::nullopt;
  return std::string(string);
}

void label_dictionary_index(std::vector<std::uint8_t>& cells, std::vector<std::string>& labels) {
  std::vector<std::uint8_t> order(labels.size());
  std::iota(order.begin(), order.end(), std::uint8_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) { return labels[a] < labels[b]; });
  std::uint8_t position[256];
  std::fill(std::begin(position), std::end(position), kMissingLabel);
  std::vector<std::string> sorted(labels.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    position[order[i]] = static_cast<std::uint8_t>(i);
    sorted[i] = std::move(labels[order[i]]);
  }
  labels = std::move(sorted);
  for (std::uint8_t& c : cells) c = position[c];
}

Result<AreaJsonGrid, JsonGridError> read_area_json_grid(std::string_view text) {
  if (text.size() > json::kMaxDocumentBytes) {
    return fail(reader_error(json::JsonError::without_position(E::DocumentTooLarge)));
  }
  Scanner s(text);
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  std::string scratch;
  AreaJsonGrid grid;
  NumericPass array_pass;
  RootObject root;
  NumericPass* pass = nullptr;
  std::size_t arm_start = 0, arm_end = 0;
  std::uint32_t arm_depth = 0;
  int c = -1;
  const bool read = grid_json::read_document(s, [&](int first) {
    c = first;
    if (c == '{') return read_root_object(s, scratch, root);
    if (c != '[') return grid_json::check_value(s, scratch);
    arm_start = s.offset();
    arm_depth = s.remaining_depth;
    array_pass.values.reserve(grid_json::cell_reservation(s.text().size() - s.offset()));
    bool rows;
    if (!grid_json::read_arm(s, ArmLayout::Rows, scratch, array_pass, rows)) return false;
    arm_end = s.offset();
    pass = &array_pass;
    return true;
  });
  if (!read) return fail(reader_error(s.error));
  if (c != '[' && c != '{') {
    return fail(JsonGridError::of(G::NotObjectOrArray));
  }
  if (c == '{') {
    grid.min_legend = resolve(root.legends[0], root.legends[1]);
    grid.max_legend = resolve(root.legends[2], root.legends[3]);
    if (root.surfaces) return fail(JsonGridError::of(G::SurfaceShaped));
    if (root.arm_present[0] && root.arm_present[3]) {
      return fail(JsonGridError::of(G::BothArms));
    }
    int chosen = kNoRank;
    for (int r = kNoRank - 1; r >= 0; --r) {
      if (root.arm_present[r]) chosen = r;
    }
    if (chosen == kNoRank) return fail(JsonGridError::of(G::NoArm));
    if (!root.arm_is_array[chosen]) return fail(JsonGridError::of(G::ArmNotArray));
    pass = &root.candidate;
    arm_start = root.candidate_start;
    arm_end = root.candidate_end;
    // The arm is a member of the root: one level below it.
    arm_depth = json::kDefaultMaxDepth;
  }
  return finish(*pass, text.substr(arm_start, arm_end - arm_start), arm_depth, std::move(grid));
}

}  // namespace om
