#pragma once
// The caller's rectangle list of the tiled geodata operations, [{"id", "bbox", "chunk"?}, ...],
// read into records or refused for its first faulty element. Every tiled operation reads its list
// here, so they all accept the same lists and refuse them with the same texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_table.h"
#include "core/result.h"
#include "json/json_document.h"

namespace om::tiles_spec {

// One rectangle: a non-empty id unique in its list (compared byte for byte), a finite box
// [min_lon, min_lat, max_lon, max_lat] with min <= max (zero width or height allowed), and the
// read chunk it was cut from, when it names one.
struct TileRect {
  std::string id;
  std::array<double, 4> bbox{};
  std::optional<std::string> chunk;
};

enum class TilesSpecErrorKind : std::uint8_t {
  TilesNotArray,
  TileIdInvalid,     // {0} the element's position
  TileBboxInvalid,   // {1} the id, {2} the "bbox" member as compact JSON (null when absent)
  TileChunkInvalid,  // {1} the id
  DuplicateTileId,   // {1} the id
  TilesEmpty,        // {1} the calling operation's name
  Count,
};

inline constexpr ErrorRow<TilesSpecErrorKind> kTilesSpecErrorRows[] = {
    {TilesSpecErrorKind::TilesNotArray,
     "`tiles` must be a JSON array of {\"id\", \"bbox\", \"chunk\"?} objects"},
    {TilesSpecErrorKind::TileIdInvalid, "tiles[{0}]: `id` must be a non-empty string"},
    {TilesSpecErrorKind::TileBboxInvalid,
     "tile {1}: `bbox` must be four finite numbers [min_lon, min_lat, max_lon, max_lat] with "
     "min <= max, got {2}"},
    {TilesSpecErrorKind::TileChunkInvalid,
     "tile {1}: `chunk` must be a non-empty string when it is present"},
    {TilesSpecErrorKind::DuplicateTileId, "tile {1}: duplicate tile id"},
    {TilesSpecErrorKind::TilesEmpty, "`tiles` is empty: {1} needs at least one rectangle"},
};

class TilesSpecError {
 public:
  static TilesSpecError tiles_not_array();
  static TilesSpecError tile_id_invalid(std::uint64_t position);
  static TilesSpecError tile_bbox_invalid(std::string_view id, std::string bbox_text);
  static TilesSpecError tile_chunk_invalid(std::string_view id);
  static TilesSpecError duplicate_tile_id(std::string_view id);
  static TilesSpecError tiles_empty(std::string_view operation);

  TilesSpecErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  explicit TilesSpecError(TilesSpecErrorKind kind) : kind_(kind) {}
  TilesSpecErrorKind kind_;
  std::uint64_t position_ = 0;
  std::string text_;  // the id, or the operation's name
  std::string bbox_text_;
};

// `tiles`: the parsed argument; `operation`: the caller's own function name, shown only when the
// list is empty. The list keeps the input order and is never empty.
Result<std::vector<TileRect>, TilesSpecError> parse_tiles_spec(json::Value tiles,
                                                               std::string_view operation);

// The key under which a rectangle's roads arrive: its chunk when it names one, else its id.
inline std::string_view roads_key(const TileRect& tile) {
  return tile.chunk ? std::string_view(*tile.chunk) : std::string_view(tile.id);
}

}  // namespace om::tiles_spec
