#pragma once
// The tiling record every computation that places, crops or merges tiles agrees on, its two
// presets, the reader of the record as the host sends it, and the south-west corner of a tile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "tiling/tiling_config_error.h"
#include "frames/local_frame.h"
#include "json/json_document.h"

namespace om::tiling {

// Fields in the record's own order, which is also the order of its JSON keys.
struct TilingConfig {
  double inference_size_m;
  std::uint64_t inference_size_cells;
  double context_size_m;
  double step_m;
  std::uint64_t step_cells;
  double cell_size_m;
};

enum class TilingFamily : std::uint8_t { Wind, Solar };

struct TilingPreset {
  TilingConfig config;
  TilingFamily family;
};

// Half-overlapping tiles without context for the wind analyses; edge-to-edge tiles with 128 m of
// context on every side for everything else.
inline constexpr TilingConfig kWindTiling{512.0, 512, 512.0, 256.0, 256, 1.0};
inline constexpr TilingConfig kSolarTiling{512.0, 512, 768.0, 512.0, 512, 1.0};

std::string_view family_name(TilingFamily family);

// The analysis names of the wind family (exact bytes, case-sensitive); no name at all is wind too.
inline constexpr std::string_view kWindAnalysisNames[] = {"", "wind-speed",
                                                          "pedestrian-wind-comfort"};

TilingPreset preset_of(TilingFamily family);

// The wind family for no name, the empty name, "wind-speed" and "pedestrian-wind-comfort"
// (exact bytes); the solar family for every other name, known or not. Never refuses.
TilingPreset tiling_preset(std::optional<std::string_view> analysis_type);

// The same rule for a name that can only be compared, not read: `is(word)` tells whether the name
// is that wind name (a host string that may have no UTF-8 form is compared as host text).
template <class Is>
TilingPreset tiling_preset_where(Is is) {
  for (const std::string_view name : kWindAnalysisNames) {
    if (is(name)) return preset_of(TilingFamily::Wind);
  }
  return preset_of(TilingFamily::Solar);
}

// The record as one compact JSON object, keys in field order, floats with a fraction (512.0).
std::string tiling_config_json(const TilingConfig& config);

// Reads the record from the host's JSON object, keys in field order, stopping at the first
// refusal. Float fields take any number; the cell counts take non-negative integers only, then
// `check_cell_counts`.
Result<TilingConfig, TilingConfigError> read_tiling_config(json::Value value);

// How a record whose sizes come in metres gets its cell counts: a site leaves them 0 (nothing it
// builds reads them); a terrain slicing truncates the metre lengths to whole cells.
enum class CellCounts : std::uint8_t { Unset, Truncated };

// The record of sizes given in metres, with 1 m cells. Never refuses: a caller that relies on
// the cell counts checks them with `check_cell_counts`.
TilingConfig tiling_config_from_metres(double inference_size_m, double context_size_m,
                                       double step_m, CellCounts cells);

// The cell-count rules every record that is read or derived must meet: at least one inference
// cell, and a step of 1 to inference_size_cells cells.
Status<TilingConfigError> check_cell_counts(const TilingConfig& config);

// A metre length truncated toward zero to whole cells; NaN and negative values give 0, values at
// or above 2^64 the largest count.
std::uint64_t truncate_cells(double metres);

// The south-west corner of tile (row, col), metres east and north of the area frame's origin:
// ((col + 0.5) step - inference 0.5, (row + 0.5) step - inference 0.5), row and column converted
// to doubles first.
frames::Metres tile_sw_offset(std::uint64_t row, std::uint64_t col, double step_m,
                              double inference_size_m);

}  // namespace om::tiling
