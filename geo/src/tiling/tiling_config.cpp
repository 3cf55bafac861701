/*
 * Builds, writes and reads the tiling record. It picks a preset from an analysis name, writes the
 * record as compact JSON, reads it back from a host JSON object, derives it from metre sizes and
 * places tile corners. The writer and the reader visit the keys in the same fixed field order, so
 * the first refusal from a bad object follows that order. Both a record that is read and one
 * derived with truncated counts are checked by check_cell_counts when their cell counts matter.
 */
#include "tiling/tiling_config.h"

#include <cmath>
#include <utility>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::tiling {

std::string_view family_name(TilingFamily family) {
  // Every value other than Wind names the solar family.
  return family == TilingFamily::Wind ? "wind" : "solar";
}

TilingPreset preset_of(TilingFamily family) {
  if (family == TilingFamily::Wind) return {kWindTiling, TilingFamily::Wind};
  return {kSolarTiling, TilingFamily::Solar};
}

TilingPreset tiling_preset(std::optional<std::string_view> analysis_type) {
  // No name returns wind without any comparison; the empty name is wind through the wind-name
  // list.
  if (!analysis_type) return preset_of(TilingFamily::Wind);
  return tiling_preset_where([&](std::string_view name) { return *analysis_type == name; });
}

std::string tiling_config_json(const TilingConfig& c) {
  std::string out;
  auto key = [&](std::string_view name) {
    // out is empty only before the first key, so '{' opens the object and ',' separates every
    // later key.
    out += out.empty() ? '{' : ',';
    json::append_json_string(out, name);
    out += ':';
  };
  auto metres = [&](std::string_view name, double v) {
    key(name);
    json::append_compact_double(out, v, text::FloatLayout::Canonical);
  };
  auto cells = [&](std::string_view name, std::uint64_t v) {
    key(name);
    text::append_u64(out, v);
  };
  // The keys go in the struct's field order, the same order read_tiling_config checks them.
  metres("inference_size_m", c.inference_size_m);
  cells("inference_size_cells", c.inference_size_cells);
  metres("context_size_m", c.context_size_m);
  metres("step_m", c.step_m);
  cells("step_cells", c.step_cells);
  metres("cell_size_m", c.cell_size_m);
  out += '}';
  return out;
}

Result<TilingConfig, TilingConfigError> read_tiling_config(json::Value value) {
  TilingConfig c{};
  // A non-object is reported as a missing first key, so callers see one kind of refusal text.
  if (!value.is_object()) return fail(TilingConfigError::missing_key("inference_size_m"));
  auto number = [&](std::string_view key, double& out) {
    const auto v = value.find(key);
    // Any numeric kind passes here, whereas the cell counts below accept only the U64 kind; a
    // value of another kind is reported as a missing key.
    if (!v || !v->is_number()) return false;
    out = v->to_f64();
    return true;
  };
  auto cells = [&](std::string_view key, std::uint64_t& out) {
    const auto v = value.find(key);
    if (!v || v->kind() != json::Kind::U64) return false;
    out = v->as_u64();
    return true;
  };
  if (!number("inference_size_m", c.inference_size_m)) {
    return fail(TilingConfigError::missing_key("inference_size_m"));
  }
  if (!cells("inference_size_cells", c.inference_size_cells)) {
    return fail(TilingConfigError::missing_key("inference_size_cells"));
  }
  if (!number("context_size_m", c.context_size_m)) {
    return fail(TilingConfigError::missing_key("context_size_m"));
  }
  if (!number("step_m", c.step_m)) return fail(TilingConfigError::missing_key("step_m"));
  if (!cells("step_cells", c.step_cells)) return fail(TilingConfigError::missing_key("step_cells"));
  if (!number("cell_size_m", c.cell_size_m)) {
    return fail(TilingConfigError::missing_key("cell_size_m"));
  }
  // The cell rules run only after every key has been read, so key refusals come first.
  if (auto checked = check_cell_counts(c); !checked) return fail(std::move(checked).error());
  return c;
}

TilingConfig tiling_config_from_metres(double inference_size_m, double context_size_m,
                                       double step_m, CellCounts cells) {
  const bool truncated = cells == CellCounts::Truncated;
  // The cells are 1 m, so truncation turns metres into cells (512.7 m gives 512). With Unset both
  // counts are 0, which check_cell_counts would refuse.
  return {inference_size_m, truncated ? truncate_cells(inference_size_m) : 0, context_size_m,
          step_m,           truncated ? truncate_cells(step_m) : 0,           1.0};
}

Status<TilingConfigError> check_cell_counts(const TilingConfig& c) {
  if (c.inference_size_cells == 0) return fail(TilingConfigError::zero_inference_cells());
  // For example, step 256 with 512 inference cells passes, while step 600 or step 0 is refused
  // with the same StepCells error.
  if (c.step_cells == 0 || c.step_cells > c.inference_size_cells) {
    return fail(TilingConfigError::step_cells(c.step_cells, c.inference_size_cells));
  }
  return Ok{};
}

std::uint64_t truncate_cells(double metres) {
  // NaN is tested on its own because NaN <= 0.0 is false.
  if (std::isnan(metres) || metres <= 0.0) return 0;
  // Converting a double at or above 2^64 to uint64_t is undefined, so such values saturate here.
  // Every double below 2^64 converts, since the largest one is 2^64 - 2048.
  if (metres >= 18446744073709551616.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(metres);
}

frames::Metres tile_sw_offset(std::uint64_t row, std::uint64_t col, double step_m,
                              double inference_size_m) {
  const double half_side = inference_size_m * 0.5;
  // Wind preset, tile (1,2): x = 2.5*256 - 256 = 384 and y = 1.5*256 - 256 = 128.
  const double x = (static_cast<double>(col) + 0.5) * step_m - half_side;
  const double y = (static_cast<double>(row) + 0.5) * step_m - half_side;
  return {x, y};
}

}  // namespace om::tiling
