/*
 * Builds the legend error messages and the legend entry points. It parses the dtype and mode
 * words, checks that a byte buffer holds whole cells and passes the cells to legend_range_from as
 * f64 or f32. It can also widen the cells into a list of doubles. legend_result turns an outcome
 * into the value or error the host receives. Each message comes from kLegendRows by kind.
 */
#include "raster/legend.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::raster {

namespace {

// Every template is filled from {text quoted, text, min, max}.
constexpr ErrorRow<LegendErrorKind> kLegendRows[] = {
    {LegendErrorKind::Word, "{1}"},
    {LegendErrorKind::FixedNotValid, "`fixed` is only valid with mode \"fixed\", not {0}"},
    {LegendErrorKind::FixedRequired, "mode \"fixed\" requires `fixed=(min, max)`"},
    {LegendErrorKind::F8Length, "values must contain complete little-endian f8 (f64) values"},
    {LegendErrorKind::F4Length, "values must contain complete little-endian f4 (f32) values"},
    {LegendErrorKind::InvalidFixed, "fixed legend range must have finite min < max, got [{2}, {3}]"},
    {LegendErrorKind::Values,
     "values must be `bytes` or `bytearray` of little-endian f64 (dtype \"f8\") or f32 (dtype "
     "\"f4\"); got `{1}`. A numpy array, a `memoryview` and an `array(\"f\"/\"d\")` are REFUSED "
     "on purpose: this wheel is built against the abi3-py39 limited API, which cannot read a "
     "buffer without a copy. Pass `grid.astype(\"<f8\").tobytes()` (or `\"<f4\"` for "
     "dtype=\"f4\"), `array.tobytes()` or `bytes(view)`."},
};

// 12 bytes fail as f8 (12 % 8 = 4) but pass as f4 (three cells); an empty buffer passes both.
std::optional<LegendError> check_whole_cells(std::span<const std::uint8_t> bytes, CellType type) {
  if (type == CellType::F8 && bytes.size() % 8 != 0) return LegendError::f8_length();
  if (type == CellType::F4 && bytes.size() % 4 != 0) return LegendError::f4_length();
  return std::nullopt;
}

}  // namespace

std::string LegendError::message() const {
  return format_message(row_text<kLegendRows>(kind_),
                        {Quoted{text_}, std::string_view(text_), min_, max_});
}

Result<CellType, LegendError> parse_legend_dtype(std::string_view text) {
  auto type = kLegendDtypes.parse(text);
  // The word table's own text becomes the message of the Word error.
  if (!type) return fail(LegendError::word(std::move(type).error()));
  return type.value();
}

// Only mode "fixed" takes the pair and it requires one; the pair's values are judged later, by
// fixed_legend.
Result<LegendMode, LegendError> legend_mode_of(std::string_view mode,
                                               std::optional<std::pair<double, double>> fixed) {
  auto kind = kLegendModes.parse(mode);
  if (!kind) return fail(LegendError::word(std::move(kind).error()));
  if (kind.value() == LegendKind::Fixed) {
    if (!fixed) return fail(LegendError::fixed_required());
    return LegendMode{LegendKind::Fixed, fixed->first, fixed->second};
  }
  if (fixed) return fail(LegendError::fixed_not_valid(mode));
  return LegendMode{kind.value()};
}

Result<LegendOutcome, LegendError> legend_range_of_bytes(std::span<const std::uint8_t> bytes,
                                                         CellType type, const LegendMode& mode) {
  // The check comes first because LeCells rounds the cell count down and would silently drop a
  // trailing partial cell.
  if (auto e = check_whole_cells(bytes, type)) return fail(std::move(*e));
  if (type == CellType::F8) return legend_range_from(LeCells<double>{bytes}, mode);
  return legend_range_from(LeCells<float>{bytes}, mode);
}

Result<std::vector<double>, LegendError> grid_values_f64(std::span<const std::uint8_t> bytes,
                                                         CellType type) {
  if (auto e = check_whole_cells(bytes, type)) return fail(std::move(*e));
  std::vector<double> out;
  // f8 cells are copied in one block; the empty check skips the copy when there is nothing to
  // copy. f4 cells are widened one at a time.
  if (type == CellType::F8) {
    out.resize(bytes.size() / 8);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else {
    out.reserve(bytes.size() / 4);
    LeCells<float>{bytes}.for_each([&](double v) { out.push_back(v); });
  }
  return out;
}

// NoRange, meaning no finite cell, gives an empty optional; Range gives the pair; InvalidFixed
// becomes an error that shows the rejected pair as {2} and {3}.
Result<std::optional<std::pair<double, double>>, LegendError> legend_result(const LegendOutcome& outcome) {
  switch (outcome.state) {
    case LegendOutcome::State::NoRange:
      return std::optional<std::pair<double, double>>{};
    case LegendOutcome::State::Range:
      return std::optional<std::pair<double, double>>{std::pair{outcome.lo, outcome.hi}};
    case LegendOutcome::State::InvalidFixed:
      break;
  }
  return fail(LegendError::invalid_fixed(outcome.lo, outcome.hi));
}

}  // namespace om::raster
