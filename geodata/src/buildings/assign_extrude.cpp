#include "buildings/assign_extrude.h"

#include <algorithm>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <optional>
#include <utility>

#include "frames/local_frame.h"
#include "json/string_escape.h"
#include "tiles_spec/feature_envelope.h"
#include "tiles_spec/labelled_json.h"

namespace om::buildings {
namespace {

using geojson::GeodataInputError;
using tiles_spec::Envelope;
using tiles_spec::TileRect;

// Hands freed memory back to the system, once an eighth of what is being moved has been freed.
// Memory freed inside the C allocator's heap stays resident until trimmed; the output is built
// by moving one copy of the meshes into another (records, text, bytes), and without this the
// copies would add up. Trimming less often lets the next copy reuse freed pages instead of
// faulting in fresh ones; a trim also walks the allocator's free lists, so it is not paid for
// every small rectangle.
class FreedMemory {
 public:
  explicit FreedMemory(std::size_t moving)
      : threshold_(std::max<std::size_t>(std::size_t{1} << 20, moving / 8)) {}
  void freed(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ < threshold_) return;
    pending_ = 0;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

 private:
  std::size_t threshold_;
  std::size_t pending_ = 0;
};

std::size_t held_bytes(const extrude::ExtrudedBuildings& built) {
  std::size_t n = 0;
  for (const extrude::BuildingEntry& e : built.entries) {
    n += sizeof e + e.id.capacity() + e.mesh.coordinates.capacity() * sizeof(double) +
         e.mesh.indices.capacity() * sizeof(std::uint32_t);
  }
  return n;
}

struct Footprint {
  const NormalizedBuilding* building;
  std::optional<Envelope> envelope;
};

// Room for one rectangle's buildings: 2 bytes, and per building its id, 16 bytes a coordinate
// value, 7 an index and 48 for the rest.
std::size_t mesh_text_room(const extrude::ExtrudedBuildings& built) {
  std::size_t room = 2;
  for (const extrude::BuildingEntry& e : built.entries) {
    room += e.id.size() + 16 * e.mesh.coordinates.size() + 7 * e.mesh.indices.size() + 48;
  }
  return room;
}

std::size_t attribute_text_room(const extrude::ExtrudedBuildings& built) {
  std::size_t room = 2;
  for (const extrude::BuildingEntry& e : built.entries) {
    room += e.id.size() + e.attributes.min_height.size() + e.attributes.num_floors.size() +
            e.attributes.source_id.size() + 96;
  }
  return room;
}

// One rectangle's member text: reserved by the room rule, written by the extrusion's writers.
std::string member_text(std::string_view tile_id, const extrude::ExtrudedBuildings& built,
                        FootprintOutput output, bool first, bool last) {
  std::string piece;
  std::size_t room = tile_id.size() + 8 + mesh_text_room(built);
  if (output == FootprintOutput::MeshesAndAttributes) room += 32 + attribute_text_room(built);
  piece.reserve(room);
  piece += first ? '{' : ',';
  json::append_json_string(piece, tile_id);
  piece += ':';
  if (output == FootprintOutput::Meshes) {
    extrude::write_building_mesh_map(built, piece);
  } else {
    piece += "{\"meshes\":";
    extrude::write_building_mesh_map(built, piece);
    piece += ",\"attributes\":";
    extrude::write_building_attributes(built, piece);
    piece += '}';
  }
  if (last) piece += '}';
  // The room rule is an estimate (local coordinates and flat z values usually write shorter, a
  // piece that outgrows it doubles): every piece is held until the bytes are filled, so spare
  // room is given back.
  if (piece.capacity() - piece.size() > piece.size() / 16) piece.shrink_to_fit();
  return piece;
}

Result<std::vector<TileRect>, GeodataInputError> read_tiles(json::Value tiles,
                                                            std::string_view operation) {
  auto rects = tiles_spec::parse_tiles_spec(tiles, operation);
  if (!rects.ok()) return fail(GeodataInputError::tiles_spec(rects.error().message()));
  return std::move(rects).value();
}

}  // namespace

Result<TiledBuildings, GeodataInputError> assign_and_extrude_tiles(
    json::Value fc, std::string_view source, std::span<const TileRect> tiles,
    double default_height) {
  auto normalised = normalize_buildings(fc, source);
  if (!normalised.ok()) return fail(std::move(normalised).error());
  const std::vector<NormalizedBuilding>& buildings = normalised.value();
  // Normalisation drops a feature's "bbox": the geometry alone places a footprint.
  std::vector<Footprint> footprints;
  footprints.reserve(buildings.size());
  for (const NormalizedBuilding& b : buildings) {
    footprints.push_back({&b, tiles_spec::geometry_envelope(b.geometry)});
  }
  TiledBuildings out;
  out.tile_ids.reserve(tiles.size());
  out.built.reserve(tiles.size());
  for (const TileRect& tile : tiles) {
    extrude::ExtrusionWalk walk(frames::LocalFrame::at(tile.bbox[0], tile.bbox[1]),
                                default_height);
    std::uint64_t selected = 0;
    for (const Footprint& f : footprints) {
      if (!f.envelope || !tiles_spec::envelope_meets(*f.envelope, tile.bbox)) continue;
      if (auto added = walk.add(footprint_view(*f.building), selected++); !added.ok()) {
        return fail(GeodataInputError::tile_extrusion(tile.id, added.error().message()));
      }
    }
    out.tile_ids.push_back(tile.id);
    out.built.push_back(std::move(walk).finish());
  }
  return out;
}

TiledText write_tiled_text(TiledBuildings&& tiled, FootprintOutput output) {
  TiledText text;
  const std::size_t n = tiled.built.size();
  text.pieces.reserve(n);
  std::size_t moving = 0;
  for (const extrude::ExtrudedBuildings& built : tiled.built) moving += held_bytes(built);
  FreedMemory freed(moving);
  for (std::size_t t = 0; t < n; ++t) {
    std::string piece = member_text(tiled.tile_ids[t], tiled.built[t], output, t == 0, t + 1 == n);
    const std::size_t held = held_bytes(tiled.built[t]);
    extrude::ExtrudedBuildings().entries.swap(tiled.built[t].entries);  // written: dropped
    freed.freed(held);
    text.size += piece.size();
    text.pieces.push_back(std::move(piece));
  }
  return text;
}

void TiledText::place_into(std::span<std::uint8_t> out) {
  std::size_t at = 0;
  FreedMemory freed(size);
  for (std::string& piece : pieces) {
    if (!piece.empty()) std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
    const std::size_t held = piece.capacity();
    std::string().swap(piece);  // freed at once, so the output is not held twice
    freed.freed(held);
  }
}

extrude::FootprintView footprint_view(const NormalizedBuilding& building) {
  extrude::FootprintView v;
  v.id_candidates[0] = building.source_id;
  v.geometry = building.geometry;
  v.height = building.height;
  if (building.min_height) v.min_height = *building.min_height;
  if (building.num_floors) v.num_floors = *building.num_floors;
  if (building.source_id) v.source_id = *building.source_id;
  return v;
}

Result<TiledText, GeodataInputError> assign_and_extrude_buildings(json::Value fc,
                                                                  json::Value tiles,
                                                                  std::string_view source,
                                                                  double default_height) {
  auto rects = read_tiles(tiles, kAssignAndExtrude);
  if (!rects.ok()) return fail(std::move(rects).error());
  auto tiled = assign_and_extrude_tiles(fc, source, rects.value(), default_height);
  if (!tiled.ok()) return fail(std::move(tiled).error());
  return write_tiled_text(std::move(tiled).value(), FootprintOutput::Meshes);
}

Result<TiledText, GeodataInputError> extrude_tiles_with_attributes(json::Value fc,
                                                                   json::Value tiles,
                                                                   std::string_view source,
                                                                   double default_height) {
  auto rects = read_tiles(tiles, kAssignAndExtrudeWithAttributes);
  if (!rects.ok()) return fail(std::move(rects).error());
  return assign_and_extrude_buildings_with_attributes(fc, source, rects.value(), default_height);
}

Result<TiledText, GeodataInputError> assign_and_extrude_buildings_with_attributes(
    json::Value fc, std::string_view source, std::span<const TileRect> tiles,
    double default_height) {
  auto tiled = assign_and_extrude_tiles(fc, source, tiles, default_height);
  if (!tiled.ok()) return fail(std::move(tiled).error());
  return write_tiled_text(std::move(tiled).value(), FootprintOutput::MeshesAndAttributes);
}

Result<TiledText, std::string> assign_and_extrude_text(std::string_view fc_text,
                                                       std::string_view tiles_text,
                                                       std::string_view source,
                                                       double default_height,
                                                       FootprintOutput output) {
  // The parsed documents live only while the rectangles are extruded: the meshes own what they
  // hold, so the area is dropped before the text, about twice the meshes' size, is written.
  auto tiled = [&]() -> Result<TiledBuildings, std::string> {
    auto fc = tiles_spec::parse_labelled_json(fc_text, "fc");
    if (!fc.ok()) return fail(std::move(fc).error());
    auto tiles = tiles_spec::parse_labelled_json(tiles_text, "tiles");
    if (!tiles.ok()) return fail(std::move(tiles).error());
    auto rects = read_tiles(tiles.value().root(), output == FootprintOutput::Meshes
                                                      ? kAssignAndExtrude
                                                      : kAssignAndExtrudeWithAttributes);
    if (!rects.ok()) return fail(rects.error().message());
    auto built = assign_and_extrude_tiles(fc.value().root(), source, rects.value(),
                                          default_height);
    if (!built.ok()) return fail(built.error().message());
    return std::move(built).value();
  }();
  if (!tiled.ok()) return fail(std::move(tiled).error());
  return write_tiled_text(std::move(tiled).value(), output);
}

}  // namespace om::buildings
