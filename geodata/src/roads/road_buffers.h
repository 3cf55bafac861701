#pragma once
// Road buffering: each road's centre lines become its surface polygons, a class-dependent
// distance either side, built in the area's local metre frame and written back in degrees. Roads
// are unioned one by one, never with each other.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "frames/local_frame.h"
#include "json/compact_writer.h"
#include "json/json_document.h"
#include "polygon/clip_polygons.h"
#include "roads/ground_material_error.h"

namespace om::roads {

// Buffer distance of a highway class in metres: exact, case-sensitive; 3.5 for anything else.
double highway_width(std::string_view highway);

// One buffered road: a record over the borrowed input, written once by write_road_surface.
struct RoadSurface {
  std::optional<json::Value> id;  // the input's "id", copied as it stands; "" when absent
  std::string surface;            // lower-cased, or "asphalt"
  std::string_view highway;       // as it came, or empty
  std::vector<polygon::Polygon> polygons;  // degrees
};

struct RoadLayers {
  std::vector<RoadSurface> asphalt;
  std::vector<RoadSurface> concrete;
};

// A road's text property: nothing when the properties, the member or its value are absent/null.
Result<std::optional<std::string_view>, GroundMaterialInputError> road_string_property(
    std::optional<json::Value> properties, std::string_view key, std::string_view id_text);

// The surface polygons of one road's lines in metres (rectangles and joint wedges unioned).
Result<std::vector<polygon::Polygon>, polygon::PolygonFault> buffer_lines_metres(
    std::span<const std::vector<std::array<double, 2>>> lines_metres, double distance);

// `features`: the roads' "features" array, or nothing for no roads.
Result<RoadLayers, GroundMaterialInputError> road_buffers(std::optional<json::Value> features,
                                                          const frames::LocalFrame& frame);

void write_road_surface(const RoadSurface& road, json::CompactStream& w);

}  // namespace om::roads
