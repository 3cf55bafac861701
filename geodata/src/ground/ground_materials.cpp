/*
 * Classifies map-data features into ground materials, clips the polygonal ones to a tile's box and
 * sorts them into per-material layers. It also writes the five assembled layers as one JSON object
 * of feature collections. A feature is clipped before it is classified. Any clipped polygons
 * replace its geometry only on output; the rest of the feature is written from the parsed document
 * it came from.
 */
#include "ground/ground_materials.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "text/lower_case.h"

namespace om::ground {
namespace {

// This is one row of a class-to-material table; the names are lower case because lookup compares
// them against lower-cased text.
struct MaterialRow {
  std::string_view name;
  GroundMaterial material;
};

using M = GroundMaterial;

// Land-use classes, matched by the class property. Parking is the only class mapped to asphalt,
// and add_map_feature discards it.
constexpr MaterialRow kLandUse[] = {
    {"tee", M::Vegetation}, {"park", M::Vegetation}, {"wood", M::Vegetation},
    {"green", M::Vegetation}, {"pitch", M::Vegetation}, {"scrub", M::Vegetation},
    {"heath", M::Vegetation}, {"grass", M::Vegetation}, {"garden", M::Vegetation},
    {"nordic", M::Vegetation}, {"forest", M::Vegetation}, {"meadow", M::Vegetation},
    {"fairway", M::Vegetation}, {"orchard", M::Vegetation}, {"dog_park", M::Vegetation},
    {"cemetery", M::Vegetation}, {"downhill", M::Vegetation}, {"vineyard", M::Vegetation},
    {"flowerbed", M::Vegetation}, {"grassland", M::Vegetation}, {"allotments", M::Vegetation},
    {"playground", M::Vegetation}, {"grave_yard", M::Vegetation}, {"greenfield", M::Vegetation},
    {"village_green", M::Vegetation}, {"plant_nursery", M::Vegetation},
    {"nature_reserve", M::Vegetation}, {"recreation_ground", M::Vegetation},
    {"greenhouse_horticulture", M::Vegetation}, {"species_management_area", M::Vegetation},
    {"port", M::Concrete}, {"plaza", M::Concrete}, {"retail", M::Concrete},
    {"quarry", M::Concrete}, {"railway", M::Concrete}, {"garages", M::Concrete},
    {"industrial", M::Concrete}, {"commercial", M::Concrete}, {"pedestrian", M::Concrete},
    {"farmland", M::Soil}, {"farmyard", M::Soil}, {"brownfield", M::Soil},
    {"construction", M::Soil}, {"parking", M::Asphalt},
};

// Land-cover subtypes, matched by the subtype property; ice, snow and wetland count as water.
constexpr MaterialRow kLandCover[] = {
    {"ice", M::Water},   {"snow", M::Water},        {"wetland", M::Water}, {"sand", M::Soil},
    {"bare_ground", M::Soil}, {"moss", M::Vegetation}, {"grass", M::Vegetation},
    {"shrub", M::Vegetation}, {"forest", M::Vegetation},
};

template <std::size_t N>
std::optional<GroundMaterial> lookup(const MaterialRow (&rows)[N], std::string_view text) {
  // This is a linear scan for the lower-cased text; an unknown class gives nothing, so the feature
  // stays unclassified.
  const std::string lowered = text::lower_case(text);
  for (const MaterialRow& row : rows) {
    if (row.name == lowered) return row.material;
  }
  return std::nullopt;
}

// An absent or non-string member gives an empty view.
std::string_view string_member(json::Value object, std::string_view key) {
  auto v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string_view{};
}

bool is_polygonal(json::Value geometry) {
  if (!geometry.is_object()) return false;
  auto type = geometry.find("type");
  return type && type->is_string() &&
         (type->as_string() == "Polygon" || type->as_string() == "MultiPolygon");
}

void write_map_feature(const MapFeature& f, json::CompactStream& w, std::string& scratch) {
  if (!f.geometry) {
    w.value(f.feature);
    return;
  }
  // The geometry member is recognised by its index in the document, so the hook below replaces
  // only that one value, whatever nesting the rest of the feature has.
  const std::uint32_t geometry_index = f.feature.find("geometry")->index();
  scratch.clear();
  json::write_compact(f.feature, scratch, geojson::kGeodataFloats,
                      [&](json::Value v, std::string& out) {
                        // Every other value is left to the writer's own output.
                        if (v.index() != geometry_index) return false;
                        json::CompactStream g(out, geojson::kGeodataFloats);
                        geojson::polygons_to_geojson(*f.geometry, g);
                        return true;
                      });
  // The finished feature is spliced in as ready JSON text; scratch is shared across features so
  // its buffer is reused.
  w.json_text(scratch);
}

template <class Body>
void collection(json::CompactStream& w, std::string_view name, Body&& body) {
  w.key(name);
  geojson::begin_feature_collection(w);
  body();
  geojson::end_feature_collection(w);
}

}  // namespace

std::optional<GroundMaterial> landuse_material_of(std::string_view class_text) {
  return lookup(kLandUse, class_text);
}

std::optional<GroundMaterial> landcover_material_of(std::string_view subtype) {
  return lookup(kLandCover, subtype);
}

// Only a string overture_type of water, land_use or land_cover can yield a material; anything
// else, including a missing properties object, gives nothing.
std::optional<GroundMaterial> overture_material_of(json::Value feature) {
  if (!feature.is_object()) return std::nullopt;
  auto properties = feature.find("properties");
  if (!properties || !properties->is_object()) return std::nullopt;
  auto type = properties->find("overture_type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string_view t = type->as_string();
  if (t == "water") return GroundMaterial::Water;
  if (t == "land_use") return landuse_material_of(string_member(*properties, "class"));
  if (t == "land_cover") {
    if (auto cartography = properties->find("cartography"); cartography && cartography->is_object()) {
      // Land cover meant only for zooms below 8 is left out: max_zoom 7 drops the feature, while 8
      // or a missing value passes it on to the lookup.
      if (auto zoom = cartography->find("max_zoom"); zoom && zoom->is_number() && zoom->to_f64() < 8.0) {
        return std::nullopt;
      }
    }
    return landcover_material_of(string_member(*properties, "subtype"));
  }
  return std::nullopt;
}

std::optional<MapFeature> clip_feature_to_bbox(json::Value feature, const Bbox& bbox) {
  if (!feature.is_object()) return std::nullopt;
  auto geometry = feature.find("geometry");
  if (!geometry || geometry->is_null()) return std::nullopt;
  // A non-polygonal geometry is kept whole without clipping, even when it lies outside the box.
  if (!is_polygonal(*geometry)) return MapFeature{feature, std::nullopt};
  auto polygons = geojson::polygons_from_geojson(*geometry);
  if (!polygons) return std::nullopt;
  // The envelope covers the outlines only; holes lie inside them and cannot widen it.
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  bool any = false;
  for (const polygon::Polygon& p : *polygons) {
    for (const auto& q : p.exterior) {
      any = true;
      lo_x = std::min(lo_x, q[0]);
      lo_y = std::min(lo_y, q[1]);
      hi_x = std::max(hi_x, q[0]);
      hi_y = std::max(hi_y, q[1]);
    }
  }
  if (!any) return std::nullopt;
  // A feature wholly outside the box is dropped; one that only touches an edge still counts as
  // meeting it.
  if (hi_x < bbox[0] || hi_y < bbox[1] || lo_x > bbox[2] || lo_y > bbox[3]) return std::nullopt;
  // A feature wholly inside is kept with its own geometry, so no clip result is stored. For bbox
  // [0,0,10,10], a polygon spanning x from 5 to 15 falls through to the intersection below.
  if (lo_x >= bbox[0] && lo_y >= bbox[1] && hi_x <= bbox[2] && hi_y <= bbox[3]) {
    return MapFeature{feature, std::nullopt};
  }
  polygon::Polygon rect;
  rect.exterior = {{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[2], bbox[3]},
                   {bbox[0], bbox[3]}, {bbox[0], bbox[1]}};
  auto cut = polygon::boolean_op({*polygons}, {{&rect, 1}}, polygon::BooleanOp::Intersection);
  // A fault of the library drops the feature, as any other defect of a map-data feature does.
  if (!cut.ok() || cut.value().polygons.empty()) return std::nullopt;
  return MapFeature{feature, std::move(cut.value().polygons)};
}

MapDataLayers map_data_layers(std::optional<json::Value> features, const Bbox& bbox) {
  MapDataLayers layers;
  // An absent, null or non-array features value gives empty layers.
  if (!features || !features->is_array()) return layers;
  for (json::Value f : features->elements()) add_map_feature(layers, f, bbox);
  return layers;
}

void add_map_feature(MapDataLayers& layers, json::Value feature, const Bbox& bbox) {
  // Clipping runs before classification, so features outside the box are dropped whatever their
  // material.
  auto clipped = clip_feature_to_bbox(feature, bbox);
  if (!clipped) return;
  const auto material = overture_material_of(feature);
  if (!material) return;
  switch (*material) {
    case GroundMaterial::Water: layers.water.push_back(std::move(*clipped)); break;
    case GroundMaterial::Vegetation: layers.vegetation.push_back(std::move(*clipped)); break;
    case GroundMaterial::Soil: layers.soil.push_back(std::move(*clipped)); break;
    case GroundMaterial::Concrete: layers.concrete.push_back(std::move(*clipped)); break;
    case GroundMaterial::Asphalt: break;  // asphalt comes from roads only
  }
}

// This is used to skip rectangles whose layers hold no feature at all.
bool composed_any(const GroundMaterialLayers& layers) {
  return !layers.asphalt.empty() || !layers.concrete_roads.empty() || !layers.concrete.empty() ||
         !layers.water.empty() || !layers.soil.empty() || !layers.vegetation.empty();
}

GroundMaterialLayers assemble_ground_layers(roads::RoadLayers roads, MapDataLayers map_data) {
  GroundMaterialLayers out;
  out.asphalt = std::move(roads.asphalt);
  out.concrete_roads = std::move(roads.concrete);
  out.concrete = std::move(map_data.concrete);
  out.water = std::move(map_data.water);
  out.soil = std::move(map_data.soil);
  out.vegetation = std::move(map_data.vegetation);
  return out;
}

// The layers are written in a fixed order: asphalt, concrete, water, soil, vegetation. Concrete
// holds the concrete road surfaces first, then the concrete map features.
void write_ground_layers(const GroundMaterialLayers& layers, std::string& out) {
  json::CompactStream w(out, geojson::kGeodataFloats);
  std::string scratch;
  auto map_features = [&](const std::vector<MapFeature>& fs) {
    for (const MapFeature& f : fs) write_map_feature(f, w, scratch);
  };
  w.begin_object();
  collection(w, "asphalt", [&] {
    for (const auto& r : layers.asphalt) roads::write_road_surface(r, w);
  });
  collection(w, "concrete", [&] {
    for (const auto& r : layers.concrete_roads) roads::write_road_surface(r, w);
    map_features(layers.concrete);
  });
  collection(w, "water", [&] { map_features(layers.water); });
  collection(w, "soil", [&] { map_features(layers.soil); });
  collection(w, "vegetation", [&] { map_features(layers.vegetation); });
  w.end_object();
}

}  // namespace om::ground
