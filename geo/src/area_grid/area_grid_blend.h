#pragma once
// The directional merge of the tiles a directional area run held: the reliability argmax mosaic
// ("directional") or the full directional blend ("directional_blend"), computed block by block
// in waves of at most two blocks, read from and written to the tiles' own value type.

#include <cstdint>
#include <span>
#include <vector>

#include "area_grid/area_grid_tile.h"
#include "core/result.h"
#include "core/word_table.h"
#include "surface_values/surface_values.h"
#include "tiling/merge_stream.h"
#include "tiling/tile_grid_error.h"

namespace om {

enum class GridMergeKind : std::uint8_t { Default, Directional, DirectionalBlend };

inline constexpr auto kGridMergeKinds = make_word_table<GridMergeKind>(
    "unknown grid merge strategy {1}", {{GridMergeKind::Default, "default"},
                                        {GridMergeKind::Directional, "directional"},
                                        {GridMergeKind::DirectionalBlend, "directional_blend"}});

struct GridMergeStrategy {
  GridMergeKind kind = GridMergeKind::Default;
  double theta_deg = 0.0;     // wind direction, directional kinds
  std::uint64_t block = tiling::kCompactWindBlock;  // DirectionalBlend only (0 counts as 1)
};

struct AreaRunContext {
  std::uint64_t n;  // tile side
  std::uint64_t s;  // step
  std::uint64_t num_rows;
  std::uint64_t num_cols;
  std::uint64_t wave = 2;  // blocks per wave (0 counts as 1)
};

// The canvas of R × C cells: f16, f32 or i16 when every held tile has that type (i16: one shared
// divisor), f64 otherwise (and with no held tiles). Throws std::logic_error for the Default kind;
// refuses sizes that overflow or cannot be allocated.
Result<SurfaceValues, TileGridError> area_directional_merge(std::span<const HeldTile> held,
                                                                    const AreaRunContext& run,
                                                                    const GridMergeStrategy& strategy);

// Nearest half precision value, ties to even; NaN becomes 0x7E00.
std::uint16_t f32_to_f16(float value);

// A blended value in an i16 canvas of divisor d: round(v × d) with halves away from zero,
// clamped to the i16 range; nullopt-like `valid = false` for NaN or infinite v.
struct I16Cell {
  std::int16_t value;
  bool valid;
};
I16Cell narrow_i16(double v, std::uint32_t divisor);

}  // namespace om
