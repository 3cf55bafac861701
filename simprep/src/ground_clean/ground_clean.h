#pragma once
// Cleaning of ground-material layers for the simulation: every layer cut to the area square,
// ordered by material precedence and lifted one height step above the layer before it; the
// default layer also gets a backdrop over the whole square, and those of its features that cover
// almost the whole square lie at height 0. With a terrain every height is measured from the
// terrain surface. Layers are not cut against one another.
//
// Layers come in as (name, features) over borrowed values, so a merge hands its kept features
// straight in: a document's layers, the per-tile merge and the fused composition all read alike.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ground_clean/ground_clean_error.h"
#include "ground_clean/ground_clip.h"
#include "ground_clean/ground_stamp.h"
#include "json/json_document.h"
#include "layers/layer_merge.h"

namespace om::ground {

inline constexpr std::string_view kDefaultGroundLayer = "asphalt";
inline constexpr double kDefaultZStep = 0.05;
// From this many features in all, layers are clipped one task per layer.
inline constexpr std::uint64_t kCleanParallelFrom = 512;
// A default-layer feature covering at least this share of the square lies at height 0.
inline constexpr double kFullCoverShare = 0.98;

struct CleanOptions {
  double latitude = 0.0;
  double longitude = 0.0;
  double distance = 0.0;
  std::string_view default_layer = kDefaultGroundLayer;
  double z_step = kDefaultZStep;
  const GroundTerrain* terrain = nullptr;
};

// The cleaning arguments as the host passes them: no default layer means asphalt, no z_step
// 0.05. `default_layer` is borrowed.
CleanOptions clean_options(double latitude, double longitude, double distance,
                           std::optional<std::string_view> default_layer, std::optional<double> z_step);

// A layers document's members in document order: a layer value that is an object with a
// `features` array contributes its elements, any other value no features.
std::vector<layers::LayerFeatures> layers_of_document(json::Value document);

// Stable, by material rank, then by the name's bytes.
void sort_layers(std::vector<const layers::LayerFeatures*>& layers);

// The signed shoelace area of a GeoJSON ring, unsigned, in square degrees, without a closing
// pair; 0 for anything that is not an array of at least two positions of two numbers.
double ring_area_json(json::Value ring);

// The area a default-layer feature covers, in square degrees: the Polygon rule (exterior less
// holes, at least 0) or the union of a MultiPolygon's members; 0 for anything else.
double feature_cover_area(json::Value geometry);
double feature_cover_area(std::span<const polygon::Polygon> pieces);

// The cleaned layers as compact JSON in document order (integers as read, other numbers in the
// canonical layout). The layers and every value they borrow must outlive the call.
Result<std::string, GroundCleanError> clean_v3(std::span<const layers::LayerFeatures> layers,
                                               const CleanOptions& options);

// The host's readings: a layers document (a JSON object) cleaned, optionally on a terrain
// built from two owned lists (a mesh that does not build cleans on flat ground); a tile list
// merged and cleaned ("{}" when the merge names no layer).
Result<std::string, GroundCleanError> clean_layers_text(std::string_view layers_json,
                                                        const CleanOptions& options);
Result<std::string, GroundCleanError> clean_layers_on_terrain_text(
    std::string_view layers_json, CleanOptions options, std::span<const double> terrain_coordinates,
    std::span<const std::uint32_t> terrain_indices, double frame_origin_lon, double frame_origin_lat);
Result<std::string, GroundCleanError> merge_and_clean_text(std::string_view tile_layers_json,
                                                           const CleanOptions& options);

}  // namespace om::ground
