#pragma once
// The tiled twin of buildings_normalize followed by the footprint extrusion: an area's footprints
// normalised once, each measured once, handed to every rectangle its envelope meets (closed
// intervals, a linear scan a rectangle) and extruded per rectangle by the one extrusion walk, in
// the frame at the rectangle's south-west corner, with ids numbered by position in that
// rectangle's selection. A footprint crossing a seam comes back under every rectangle it meets.
//
// The output is written as text, a piece a rectangle, so that the host's bytes object can be
// filled piece by piece, each piece freed once copied: the whole output is never held twice.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buildings/buildings_normalize.h"
#include "buildings/footprint_entries.h"
#include "core/result.h"
#include "extrude/footprint_extrusion.h"
#include "geojson/geodata_input_error.h"
#include "json/json_document.h"
#include "tiles_spec/tiles_spec.h"

namespace om::buildings {

inline constexpr std::string_view kAssignAndExtrude = "buildings_assign_and_extrude";
inline constexpr std::string_view kAssignAndExtrudeWithAttributes =
    "buildings_assign_and_extrude_with_attributes";

// The output object's text in pieces: "{" and the first rectangle's member, "," and the next, ...,
// the last ending in "}". Their concatenation is the document.
struct TiledText {
  std::vector<std::string> pieces;
  std::size_t size = 0;

  // Copies the pieces back to back into `out` (`size` bytes), freeing each once copied.
  void place_into(std::span<std::uint8_t> out);
};

// A normalised footprint as the extrusion walk reads it: the source id its one id candidate,
// its own height, its three row values.
extrude::FootprintView footprint_view(const NormalizedBuilding& building);

// Every rectangle's buildings extruded, before any text is written. The records own what they
// hold (about half the size of their text), so a caller may drop the parsed area first.
struct TiledBuildings {
  std::vector<std::string> tile_ids;
  std::vector<extrude::ExtrudedBuildings> built;
};

// Normalisation, envelopes and the walk of every rectangle, in list order; the first refusal.
Result<TiledBuildings, geojson::GeodataInputError> assign_and_extrude_tiles(
    json::Value fc, std::string_view source, std::span<const tiles_spec::TileRect> tiles,
    double default_height);

// The output's text, a piece a rectangle, each rectangle's records dropped once written.
TiledText write_tiled_text(TiledBuildings&& tiled, FootprintOutput output);

// {rectangle id: BuildingMeshMap} in list order.
Result<TiledText, geojson::GeodataInputError> assign_and_extrude_buildings(
    json::Value fc, json::Value tiles, std::string_view source, double default_height);

// {rectangle id: {"meshes": BuildingMeshMap, "attributes": BuildingAttributes}} in list order.
Result<TiledText, geojson::GeodataInputError> extrude_tiles_with_attributes(
    json::Value fc, json::Value tiles, std::string_view source, double default_height);
Result<TiledText, geojson::GeodataInputError> assign_and_extrude_buildings_with_attributes(
    json::Value fc, std::string_view source, std::span<const tiles_spec::TileRect> tiles,
    double default_height);

// The whole call on the two documents' texts: "fc: …" or "tiles: …" for a syntax error, then
// the refusals in their order, or the output.
Result<TiledText, std::string> assign_and_extrude_text(std::string_view fc_text,
                                                       std::string_view tiles_text,
                                                       std::string_view source,
                                                       double default_height,
                                                       FootprintOutput output);

}  // namespace om::buildings
