#pragma once
// Map-data features to ground materials: the classification tables, the clip to a tile's box,
// the four map-data layers and the five-layer document every ground composition returns. Records
// over the borrowed input, written once: a map-data feature is its input object plus, when a
// clip or the cut pass rewrote it, its new polygons.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"
#include "polygon/clip_polygons.h"
#include "roads/road_buffers.h"

namespace om::ground {

enum class GroundMaterial : std::uint8_t { Asphalt, Concrete, Water, Soil, Vegetation };

using Bbox = std::array<double, 4>;  // min_lon, min_lat, max_lon, max_lat

std::optional<GroundMaterial> landuse_material_of(std::string_view class_text);
std::optional<GroundMaterial> landcover_material_of(std::string_view subtype);
std::optional<GroundMaterial> overture_material_of(json::Value feature);

struct MapFeature {
  json::Value feature;  // an object with a non-null "geometry"
  std::optional<std::vector<polygon::Polygon>> geometry;  // replaces "geometry" when set
};

std::optional<MapFeature> clip_feature_to_bbox(json::Value feature, const Bbox& bbox);

struct MapDataLayers {
  std::vector<MapFeature> water, vegetation, soil, concrete;
};

// `features`: the map-data "features" array, or nothing.
MapDataLayers map_data_layers(std::optional<json::Value> features, const Bbox& bbox);
// One feature clipped to `bbox` and, when something is left and it classifies to a map-data
// material, appended to that material's list.
void add_map_feature(MapDataLayers& layers, json::Value feature, const Bbox& bbox);

// The five layers in their canonical order.
struct GroundMaterialLayers {
  std::vector<roads::RoadSurface> asphalt;
  std::vector<roads::RoadSurface> concrete_roads;  // "concrete" opens with these
  std::vector<MapFeature> concrete;
  std::vector<MapFeature> water, soil, vegetation;
};

GroundMaterialLayers assemble_ground_layers(roads::RoadLayers roads, MapDataLayers map_data);

// Whether any layer holds a feature: a rectangle that composed nothing is no entry of a tiled
// composition.
bool composed_any(const GroundMaterialLayers& layers);

// {"asphalt":…,"concrete":…,"water":…,"soil":…,"vegetation":…}, compact.
void write_ground_layers(const GroundMaterialLayers& layers, std::string& out);

}  // namespace om::ground
