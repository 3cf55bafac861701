#pragma once
// The placement of one tree, shared by placed meshes and compact instances so both roads give the
// same numbers: its dimensions, its plan position, the scaled and moved template, and the check of
// a template's triangles.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "frames/frame_scalars.h"
#include "json/json_document.h"
#include "vegetation/vegetation_error.h"
#include "vegetation/vegetation_registry.h"

namespace om::vegetation {

// The property keys read as tree dimensions, in the order they are tried.
inline constexpr std::array<std::string_view, 2> kHeightKeys = {"height", "height_m"};
inline constexpr std::array<std::string_view, 4> kCrownKeys = {"crownDiameter", "diameter_crown",
                                                               "diameter_m", "crown_m"};
// Without usable dimensions a template that is no archetype gives a tree of this size.
inline constexpr double kFallbackHeightM = 6.0;
inline constexpr double kFallbackCrownM = 4.0;

// A property value as metres: a number, or a text trimmed of Unicode white space and lowered
// (ASCII), a final "m" dropped and the rest trimmed again, commas read as points, parsed as a
// decimal number (inf, infinity and nan included). Accepted only above zero (inf is accepted).
std::optional<double> parse_metres_text(std::optional<json::Value> value);

struct TreeDimensions {
  double height;
  double crown_diameter;
};
// `properties` is the feature's properties object, or nothing.
TreeDimensions tree_dimensions(std::optional<json::Value> properties,
                               const VegetationTemplate& tmpl);

// The cosine of the reference latitude, once per call.
double reference_cosine(double reference_lat);

// The feature's `geometry.coordinates` (numbers, or texts that trimmed parse as decimals) in
// metres from the reference point; (0, 0) when there is no usable position.
frames::Metres tree_position(json::Value feature, double reference_lon, double reference_lat,
                             double cos_ref);

// (x sxy + tx, y sxy + ty, z sz + 0.0) for every template vertex, into `out` (same length).
void place_template(std::span<const double> coordinates, double scale_xy, double scale_z,
                    double tx, double ty, double* out);

// The template's triangles, or the CorruptPayload refusal of its coordinates or indices.
Result<std::vector<std::uint32_t>, VegetationError> read_template_mesh(
    const VegetationTemplate& tmpl);

// The feature's properties object, or nothing.
std::optional<json::Value> feature_properties(json::Value feature);

// The feature's model: the default template's id for no model or null, a text as given, any
// other JSON kind refused as ModelNotFound carrying its compact text.
Result<std::string_view, VegetationError> feature_model(std::optional<json::Value> properties,
                                                        std::string_view default_id);

}  // namespace om::vegetation
