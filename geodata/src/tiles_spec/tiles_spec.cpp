/*
 * Reads the tiled operations' rectangle list from a parsed JSON array into TileRect records, or
 * builds the refusal for its first faulty element. parse_tiles_spec checks each element in order:
 * id, then bbox, then chunk, then id uniqueness. It stops at the first failure. TilesSpecError
 * keeps the kind plus a position, an id or operation name, and a bbox text, and message() fills
 * the matching row of kTilesSpecErrorRows from them.
 */
#include "tiles_spec/tiles_spec.h"

#include <cmath>
#include <utility>

#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"

namespace om::tiles_spec {
namespace {

// Four JSON numbers, finite, with min <= max on both axes.
std::optional<std::array<double, 4>> read_bbox(std::optional<json::Value> member) {
  // Unlike a feature's own bbox, a six-element box is refused here.
  if (!member || !member->is_array() || member->size() != 4) return std::nullopt;
  std::array<double, 4> box{};
  std::size_t i = 0;
  for (const json::Value v : member->elements()) {
    if (!v.is_number()) return std::nullopt;
    box[i] = v.to_f64();
    if (!std::isfinite(box[i])) return std::nullopt;
    ++i;
  }
  // Equal min and max pass, so a box of zero width or height is accepted.
  if (!(box[0] <= box[2] && box[1] <= box[3])) return std::nullopt;
  return box;
}

}  // namespace

TilesSpecError TilesSpecError::tiles_not_array() {
  return TilesSpecError(TilesSpecErrorKind::TilesNotArray);
}

TilesSpecError TilesSpecError::tile_id_invalid(std::uint64_t position) {
  TilesSpecError e(TilesSpecErrorKind::TileIdInvalid);
  e.position_ = position;
  return e;
}

TilesSpecError TilesSpecError::tile_bbox_invalid(std::string_view id, std::string bbox_text) {
  TilesSpecError e(TilesSpecErrorKind::TileBboxInvalid);
  e.text_ = id;
  e.bbox_text_ = std::move(bbox_text);
  return e;
}

TilesSpecError TilesSpecError::tile_chunk_invalid(std::string_view id) {
  TilesSpecError e(TilesSpecErrorKind::TileChunkInvalid);
  e.text_ = id;
  return e;
}

TilesSpecError TilesSpecError::duplicate_tile_id(std::string_view id) {
  TilesSpecError e(TilesSpecErrorKind::DuplicateTileId);
  e.text_ = id;
  return e;
}

TilesSpecError TilesSpecError::tiles_empty(std::string_view operation) {
  TilesSpecError e(TilesSpecErrorKind::TilesEmpty);
  e.text_ = operation;
  return e;
}

std::string TilesSpecError::message() const {
  // Arguments are positional {0}, {1}, {2}; each kind's row uses only some of them, and the unused
  // ones stay at their defaults.
  return format_message(row_text<kTilesSpecErrorRows>(kind_),
                        {position_, std::string_view(text_), std::string_view(bbox_text_)});
}

Result<std::vector<TileRect>, TilesSpecError> parse_tiles_spec(json::Value tiles,
                                                               std::string_view operation) {
  if (!tiles.is_array()) return fail(TilesSpecError::tiles_not_array());
  std::vector<TileRect> rects;
  rects.reserve(tiles.size());
  // The views point into the document behind `tiles`, which outlives this call; the kept records
  // copy the id.
  flat_table::Set<std::string_view> seen;  // views into the document
  // Any failure returns at once, so this always equals the index of the element being checked.
  std::uint64_t position = 0;
  for (const json::Value element : tiles.elements()) {
    std::optional<json::Value> id;
    if (element.is_object()) id = element.find("id");
    // {"id": 7}, {"id": ""}, a missing id and a non-object element all fail the same way, naming
    // only the position.
    if (!id || !id->is_string() || id->as_string().empty()) {
      return fail(TilesSpecError::tile_id_invalid(position));
    }
    const std::string_view id_text = id->as_string();

    const std::optional<json::Value> bbox_member = element.find("bbox");
    const std::optional<std::array<double, 4>> bbox = read_bbox(bbox_member);
    if (!bbox) {
      // The refusal quotes the member's own compact JSON text, or null when the member is absent.
      std::string text;
      if (bbox_member) {
        json::write_compact(*bbox_member, text, geojson::kGeodataFloats);
      } else {
        text = "null";
      }
      return fail(TilesSpecError::tile_bbox_invalid(id_text, std::move(text)));
    }

    std::optional<std::string> chunk;
    // A null chunk counts as absent, so roads_key then falls back to the id.
    if (const std::optional<json::Value> c = element.find("chunk"); c && !c->is_null()) {
      if (!c->is_string() || c->as_string().empty()) {
        return fail(TilesSpecError::tile_chunk_invalid(id_text));
      }
      chunk = std::string(c->as_string());
    }

    // The duplicate check comes after the element's other checks, so a repeated id with a bad bbox
    // is reported as a bbox fault.
    if (!seen.insert(id_text).second) return fail(TilesSpecError::duplicate_tile_id(id_text));
    rects.push_back({std::string(id_text), *bbox, std::move(chunk)});
    ++position;
  }
  // An empty array passes the loop and is refused only here, naming the calling operation.
  if (rects.empty()) return fail(TilesSpecError::tiles_empty(operation));
  return rects;
}

}  // namespace om::tiles_spec
