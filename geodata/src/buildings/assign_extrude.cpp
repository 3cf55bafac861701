#include "buildings/assign_extrude.h"

#include <cstring>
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

Result<TiledText, GeodataInputError> assign_and_extrude(json::Value fc, std::string_view source,
                                                        std::span<const TileRect> tiles,
                                                        double default_height,
                                                        FootprintOutput output) {
  auto normalised = normalize_buildings(fc, source);
  if (!normalised.ok()) return fail(std::move(normalised).error());
  const std::vector<NormalizedBuilding>& buildings = normalised.value();
  // Normalisation drops a feature's "bbox": the geometry alone places a footprint.
  std::vector<Footprint> footprints;
  footprints.reserve(buildings.size());
  for (const NormalizedBuilding& b : buildings) {
    footprints.push_back({&b, tiles_spec::geometry_envelope(b.geometry)});
  }

  TiledText text;
  text.pieces.reserve(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const TileRect& tile = tiles[t];
    extrude::ExtrusionWalk walk(frames::LocalFrame::at(tile.bbox[0], tile.bbox[1]),
                                default_height);
    std::uint64_t selected = 0;
    for (const Footprint& f : footprints) {
      if (!f.envelope || !tiles_spec::envelope_meets(*f.envelope, tile.bbox)) continue;
      if (auto added = walk.add(footprint_view(*f.building), selected++); !added.ok()) {
        return fail(GeodataInputError::tile_extrusion(tile.id, added.error().message()));
      }
    }
    const extrude::ExtrudedBuildings built = std::move(walk).finish();
    std::string piece;
    std::size_t room = tile.id.size() + 8 + mesh_text_room(built);
    if (output == FootprintOutput::MeshesAndAttributes) room += 32 + attribute_text_room(built);
    piece.reserve(room);
    piece += t == 0 ? '{' : ',';
    json::append_json_string(piece, tile.id);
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
    if (t + 1 == tiles.size()) piece += '}';
    text.size += piece.size();
    text.pieces.push_back(std::move(piece));
  }
  return text;
}

Result<std::vector<TileRect>, GeodataInputError> read_tiles(json::Value tiles,
                                                            std::string_view operation) {
  auto rects = tiles_spec::parse_tiles_spec(tiles, operation);
  if (!rects.ok()) return fail(GeodataInputError::tiles_spec(rects.error().message()));
  return std::move(rects).value();
}

}  // namespace

void TiledText::place_into(std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (std::string& piece : pieces) {
    if (!piece.empty()) std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
    std::string().swap(piece);  // freed at once, so the output is not held twice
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
  return assign_and_extrude(fc, source, rects.value(), default_height, FootprintOutput::Meshes);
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
  return assign_and_extrude(fc, source, tiles, default_height,
                            FootprintOutput::MeshesAndAttributes);
}

Result<TiledText, std::string> assign_and_extrude_text(std::string_view fc_text,
                                                       std::string_view tiles_text,
                                                       std::string_view source,
                                                       double default_height,
                                                       FootprintOutput output) {
  auto fc = tiles_spec::parse_labelled_json(fc_text, "fc");
  if (!fc.ok()) return fail(std::move(fc).error());
  auto tiles = tiles_spec::parse_labelled_json(tiles_text, "tiles");
  if (!tiles.ok()) return fail(std::move(tiles).error());
  auto out = output == FootprintOutput::Meshes
                 ? assign_and_extrude_buildings(fc.value().root(), tiles.value().root(), source,
                                                default_height)
                 : extrude_tiles_with_attributes(fc.value().root(), tiles.value().root(), source,
                                                 default_height);
  if (!out.ok()) return fail(out.error().message());
  return std::move(out).value();
}

}  // namespace om::buildings
