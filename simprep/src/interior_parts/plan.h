#pragma once
// One entity mesh of an interior model, read exactly as the worker reads it: the coordinates arm
// narrowed through binary32 (so a JSON list and the same `_bin` blob give the same positions),
// the indices arm checked against the position count, then the entity's local placement and the
// request's global transform, each product and sum rounded in the written order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "json/json_document.h"

namespace om::interior {

using Point3 = std::array<double, 3>;
using Triangle = std::array<std::uint32_t, 3>;

// One mesh in the request's final frame; every index is below positions.size().
struct FloorMesh {
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
};

// The rotation matrix of a quaternion (x, y, z, w), used unchanged (never normalised), each entry
// computed once as written.
using Rotation = std::array<std::array<double, 3>, 3>;
Rotation rotation_matrix(double qx, double qy, double qz, double qw);
// The rotation of a JSON value: an object's x, y, z, w (non-numbers 0, 0, 0 and w 1); anything
// else is the identity quaternion.
Rotation rotation_of(std::optional<json::Value> value);
// The offset of a JSON value: an object's x, y, z (non-numbers 0); anything else is zero.
Point3 offset_of(std::optional<json::Value> value);
// v' = R·v + p for every position, each coordinate ((R0·x + R1·y) + R2·z) + p.
void apply_placement(std::vector<Point3>& positions, const Rotation& r, const Point3& p);

// True when the value is an object that holds, itself or in geometry.payload, a coordinates key
// and an indices key (presence only).
bool entity_has_mesh(json::Value entity);

// No mesh (nullopt), the mesh, or a refusal labelled "entity" (field "geometry").
Result<std::optional<FloorMesh>, FieldError> read_model_mesh(
    json::Value entity, std::optional<json::Value> global_transform);

// The coordinates arm of a payload object, untransformed.
Result<std::vector<Point3>, FieldError> read_mesh_coordinates(json::Value payload,
                                                              std::string_view label);
// The indices arm of a payload object; every index below `position_count`.
Result<std::vector<Triangle>, FieldError> read_mesh_indices(json::Value payload,
                                                            std::size_t position_count,
                                                            std::string_view label);
// One `_bin` text as little-endian 32-bit words; `key` names the member in refusals.
Result<std::vector<std::uint32_t>, FieldError> decode_bin_words(std::string_view text,
                                                                std::string_view label,
                                                                std::string_view key);

// The global transform (scale, rotation, translation, each when its key qualifies), applied in
// place; nothing when the value is not an object or there is no position.
void apply_global_transform(std::vector<Point3>& positions,
                            std::optional<json::Value> global_transform);

}  // namespace om::interior
