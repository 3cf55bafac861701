#pragma once
// An area run's tile result: the inflated archive is an OMBF frame (handed back as it is, for
// the grid frame decoders) or a flat JSON grid. `AreaTile` is the per-tile value record the
// mergers read cell by cell; its first four variants are the value columns.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "grid_json/area_grid.h"
#include "result_archive/result_archive.h"
#include "result_archive/result_archive_error.h"
#include "surface_values/surface_values.h"

namespace om {

struct OmbfDocument {
  ArchiveContent content;  // the inflated content, unchanged; begins with the frame magic
};
using AreaResultDocument = std::variant<OmbfDocument, AreaJsonGrid>;

// The host's words for a decoded archive: its route, and the dtype of a JSON grid's data (the
// values as binary64, or one label index a cell).
inline constexpr std::string_view kOmbfRoute = "ombf";
inline constexpr std::string_view kJsonRoute = "json";
inline constexpr std::string_view kAreaValuesDtype = "f64";
inline constexpr std::string_view kAreaLabelsDtype = "u8";

// `target` may receive the content (see inflate_result_archive); a JSON grid is read from it.
Result<AreaResultDocument, ResultArchiveError> decode_area_result_archive(
    std::span<const std::uint8_t> archive, OutputTarget target = {});

struct CategoricalTile {
  std::vector<std::optional<std::uint32_t>> cells;  // index into `labels`, or missing
  std::vector<std::string> labels;
};
struct EmptyTile {};

// Row-major cells; the row and column counts travel beside the tile.
using AreaTile = std::variant<F16Values, F32Values, I16Values, F64Values, CategoricalTile, EmptyTile>;

// Releases every buffer of the tile, whatever its variant; the tile is Empty afterwards.
void drop_area_tile(AreaTile& tile);

}  // namespace om
