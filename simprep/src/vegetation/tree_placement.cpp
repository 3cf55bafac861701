/*
 * Holds the placement steps that turn one tree feature into numbers: metre values read from
 * properties, dimensions taken from the first accepted key or else the template's or the fallback
 * size, a plan position from the feature's first two coordinates, and the template's vertices
 * scaled and moved. A caller computes reference_cosine once and passes it to every tree_position.
 * read_template_mesh checks a template's indices against its vertex count, so triangles it returns
 * can be paired with place_template's output.
 */
#include "vegetation/tree_placement.h"

#include <cmath>
#include <limits>
#include <string>

#include "text/decimal_text.h"
#include "json/compact_writer.h"
#include "layers/material_precedence.h"
#include "text/white_space.h"

namespace om::vegetation {

// Numbers are taken as they are. Texts are normalised, lose one trailing "m", have every comma
// read as a point and are then parsed, so "12,5 m" becomes "12,5" and then "12.5", which is 12.5.
// Any other JSON kind gives nothing.
std::optional<double> parse_metres_text(std::optional<json::Value> value) {
  if (!value) return std::nullopt;
  double x;
  if (value->is_number()) {
    x = value->to_f64();
  } else if (value->is_string()) {
    // Lowering ASCII only decides every metres text as full lower-casing would: no other
    // character lowers into a digit, a sign, a point, an exponent, "m" or a word of the grammar
    // that could complete one.
    std::string s = layers::normalised_layer_name(value->as_string());
    std::string_view body = s;
    // Only one final "m" is dropped, and the white space before it is trimmed afterwards.
    if (!body.empty() && body.back() == 'm') {
      body.remove_suffix(1);
      body = text::trim_white_space(body);
    }
    std::string number(body);
    for (char& c : number) {
      if (c == ',') c = '.';
    }
    const auto parsed = text::parse_decimal(number);
    if (!parsed) return std::nullopt;
    x = *parsed;
  } else {
    return std::nullopt;
  }
  // Written as a negation so that zero, negatives and NaN (which compares false) are all refused,
  // while +inf passes.
  if (!(x > 0.0)) return std::nullopt;
  return x;
}

namespace {

// Keys are tried in array order. A key that is present but not accepted, such as "0" or "tall",
// falls through to the next key instead of ending the search.
template <std::size_t N>
std::optional<double> first_accepted(std::optional<json::Value> properties,
                                     const std::array<std::string_view, N>& keys) {
  if (!properties) return std::nullopt;
  for (const std::string_view key : keys) {
    if (auto v = parse_metres_text(properties->find(key))) return v;
  }
  return std::nullopt;
}

// Unlike metre values, a coordinate text is only trimmed and parsed. There is no unit or comma
// handling and no sign check, so negative longitudes and latitudes pass.
std::optional<double> coordinate(json::Value v) {
  if (v.is_number()) return v.to_f64();
  if (v.is_string()) return text::parse_decimal(text::trim_white_space(v.as_string()));
  return std::nullopt;
}

}  // namespace

// Each dimension is chosen on its own: the property value, else the template's size when it is an
// archetype, else the fallback. For example, height "8" with no crown key on a non-archetype
// template gives {8, 4}.
TreeDimensions tree_dimensions(std::optional<json::Value> properties,
                               const VegetationTemplate& tmpl) {
  const auto height = first_accepted(properties, kHeightKeys);
  const auto crown = first_accepted(properties, kCrownKeys);
  return {height ? *height : tmpl.archetype ? tmpl.height : kFallbackHeightM,
          crown ? *crown : tmpl.archetype ? tmpl.crown_diameter : kFallbackCrownM};
}

double reference_cosine(double reference_lat) {
  return frames::frame_cos(reference_lat * frames::kDegToRad);
}

// Any missing or unusable piece puts the tree at the origin (0, 0) rather than refusing it. Only
// the first two elements are read, so a third value such as an altitude is ignored.
frames::Metres tree_position(json::Value feature, double reference_lon, double reference_lat,
                             double cos_ref) {
  if (!feature.is_object()) return {0.0, 0.0};
  const auto geometry = feature.find("geometry");
  if (!geometry || !geometry->is_object()) return {0.0, 0.0};
  const auto coordinates = geometry->find("coordinates");
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2) return {0.0, 0.0};
  auto it = coordinates->elements().begin();
  const auto lon = coordinate(*it);
  ++it;
  const auto lat = coordinate(*it);
  if (!lon || !lat) return {0.0, 0.0};
  return frames::tree_metres(*lon, *lat, reference_lon, reference_lat, cos_ref);
}

// n drops a trailing partial vertex, so 7 values write only 6. For example, vertex (1, 2, 3) with
// scale_xy 2, scale_z 0.5, tx 10 and ty 20 becomes (12, 24, 1.5).
void place_template(std::span<const double> c, double scale_xy, double scale_z, double tx,
                    double ty, double* out) {
  const std::size_t n = c.size() - c.size() % 3;
  for (std::size_t i = 0; i < n; i += 3) {
    out[i] = c[i] * scale_xy + tx;
    out[i + 1] = c[i + 1] * scale_xy + ty;
    // The + 0.0 is part of the arithmetic: a vertical product of -0.0 becomes +0.0.
    out[i + 2] = c[i + 2] * scale_z + 0.0;
  }
}

// Checks run in a fixed order, and the first failure is returned: coordinates length, indices
// being an array, indices length, then each index. An empty index list passes and gives no
// triangles.
Result<std::vector<std::uint32_t>, VegetationError> read_template_mesh(
    const VegetationTemplate& tmpl) {
  if (tmpl.coordinates.size() % 3 != 0) {
    return fail(VegetationError::corrupt_payload("template coordinates length is not a multiple of 3"));
  }
  if (!tmpl.indices.is_array()) {
    return fail(VegetationError::corrupt_payload("template indices are not an array"));
  }
  if (tmpl.indices.size() % 3 != 0) {
    return fail(VegetationError::corrupt_payload("template indices length is not a multiple of 3"));
  }
  const std::uint64_t vertices = tmpl.coordinates.size() / 3;
  std::vector<std::uint32_t> triangles;
  triangles.reserve(tmpl.indices.size());
  for (const json::Value v : tmpl.indices.elements()) {
    // An element whose kind is not U64 is refused, whatever number it holds.
    if (v.kind() != json::Kind::U64 || v.as_u64() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(VegetationError::corrupt_payload("template index is not u32"));
    }
    const std::uint64_t i = v.as_u64();
    // The bound is the vertex count. With 12 coordinates there are 4 vertices, so index 4 is
    // refused as out of range.
    if (i >= vertices) {
      return fail(VegetationError::corrupt_payload("template index " + std::to_string(i) +
                                                   " out of range"));
    }
    triangles.push_back(static_cast<std::uint32_t>(i));
  }
  return triangles;
}

std::optional<json::Value> feature_properties(json::Value feature) {
  if (!feature.is_object()) return std::nullopt;
  auto p = feature.find("properties");
  if (!p || !p->is_object()) return std::nullopt;
  return p;
}

// A text model is returned as a view, not copied. A non-text model is refused with its compact
// text, so modelId 42 is refused as ModelNotFound carrying "42".
Result<std::string_view, VegetationError> feature_model(std::optional<json::Value> properties,
                                                        std::string_view default_id) {
  if (!properties) return default_id;
  const auto model = properties->find("modelId");
  if (!model || model->is_null()) return default_id;
  if (model->is_string()) return model->as_string();
  return fail(VegetationError::model_not_found(json::compact_text(*model)));
}

}  // namespace om::vegetation
