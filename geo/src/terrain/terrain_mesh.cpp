/*
 * Checks the terrain meshes of a ground-geometry document strictly, and prepares them leniently
 * for per-tile slicing. Validation runs mesh_fault on each member in order and stops at the first
 * fault, which refuse tags with the member's key. Preparation never fails. It records every other
 * member as a sibling, then reads coordinates and indices through read_flat, which accepts flat or
 * row-nested arrays. Only when every index addresses a read vertex does it keep the narrowed
 * indices and the per-triangle plan bounds from terrain_triangle_bounds; otherwise the whole value
 * is kept as JsonText for passing on unchanged.
 */
#include "terrain/terrain_mesh.h"

#include <algorithm>
#include <cmath>

#include "core/message.h"
#include "json/compact_writer.h"
#include "wire/wire_index.h"

namespace om::terrain {
namespace {

TilePayloadError refuse(std::string_view key, std::string message) {
  return TilePayloadError::terrain(key, message);
}

// The validation of one member; the first failing step's message.
std::optional<std::string> mesh_fault(json::Value value) {
  // The checks run in a fixed order and the first one that fails supplies the message, so a mesh
  // with several faults reports only the earliest. Coordinates must be flat here: a nested row is
  // not a number and fails the finiteness check.
  if (!value.is_object()) return std::string("mesh must be an object");
  const auto coords = value.find("coordinates");
  if (!coords || !coords->is_array()) return std::string("coordinates must be an array");
  const std::uint32_t n = coords->size();
  // Seven values, for example, yield "coordinates has 7 values; ...".
  if (n == 0 || n % 3 != 0) {
    return format_message("coordinates has {0} values; require a non-empty list of xyz triples",
                          {std::uint64_t{n}});
  }
  for (const json::Value c : coords->elements()) {
    if (!c.is_number() || !std::isfinite(c.to_f64())) {
      return std::string("coordinates must contain only finite numbers");
    }
  }
  const auto idx = value.find("indices");
  if (!idx || !idx->is_array()) return std::string("indices must be an array");
  const std::uint32_t m = idx->size();
  if (m == 0 || m % 3 != 0) {
    return format_message("indices has {0} values; require a non-empty list of triangles",
                          {std::uint64_t{m}});
  }
  // Any decoding error from the wire reader is returned with its own message.
  auto indices = wire::indices_from_json(*idx);
  if (!indices.ok()) return indices.error().message();
  // Nine coordinates give three vertices, so index 3 is the first that is refused.
  const std::uint64_t vertices = n / 3;
  for (const std::uint32_t i : indices.value()) {
    if (i >= vertices) {
      return format_message("index {0} out of range: the mesh has {1} vertices",
                            {std::uint64_t{i}, vertices});
    }
  }
  return std::nullopt;
}

// A flat array of `T` read leniently: either every element is accepted by `scalar`, or every
// element is an array as long as the first whose items all are (flattened in order).
template <class T, class Scalar>
std::optional<std::vector<T>> read_flat(json::Value array, Scalar scalar) {
  // An empty array gives nothing, so a mesh with empty coordinates or indices is never sliceable.
  if (!array.is_array() || array.size() == 0) return std::nullopt;
  std::vector<T> out;
  const json::Value first = *array.elements().begin();
  // The first element decides the form: if it is a scalar, the array is read as scalars; if it is
  // an array, every element must be a row.
  if (!first.is_array()) {
    out.reserve(array.size());
    for (const json::Value v : array.elements()) {
      const auto x = scalar(v);
      if (!x) return std::nullopt;
      out.push_back(*x);
    }
    return out;
  }
  // [[1,2,3],[4,5,6]] has width 3 and flattens to six values; a row of length 2 anywhere rejects
  // the whole array.
  const std::uint32_t width = first.size();
  for (const json::Value row : array.elements()) {
    if (!row.is_array() || row.size() != width) return std::nullopt;
    for (const json::Value v : row.elements()) {
      const auto x = scalar(v);
      if (!x) return std::nullopt;
      out.push_back(*x);
    }
  }
  return out;
}

std::optional<double> number_of(json::Value v) {
  if (!v.is_number()) return std::nullopt;
  return v.to_f64();
}

// Only values of kind U64 count as indices; a number stored as any other kind is refused.
std::optional<std::uint64_t> index_of(json::Value v) {
  if (v.kind() != json::Kind::U64) return std::nullopt;
  return v.as_u64();
}

}  // namespace

JsonText JsonText::of(json::Value value) {
  JsonText t{json::compact_text(value, text::FloatLayout::Canonical), std::nullopt};
  // array_size is filled only for arrays and stays empty for every other kind.
  if (value.is_array()) t.array_size = value.size();
  return t;
}

Status<TilePayloadError> validate_terrain_meshes(std::span<const json::Member> members) {
  for (const json::Member& m : members) {
    if (auto fault = mesh_fault(m.value)) return fail(refuse(m.key, std::move(*fault)));
  }
  return Ok{};
}

Status<TilePayloadError> validate_terrain_meshes(json::Value document) {
  // A document that is not an object has no members to check and is accepted.
  if (!document.is_object()) return Ok{};
  for (const json::Member m : document.members()) {
    if (auto fault = mesh_fault(m.value)) return fail(refuse(m.key, std::move(*fault)));
  }
  return Ok{};
}

PreparedTerrainMesh prepare_terrain_mesh(std::string_view key, json::Value value) {
  PreparedTerrainMesh mesh;
  mesh.key = std::string(key);
  if (!value.is_object()) {
    mesh.source = JsonText::of(value);
    return mesh;
  }
  // Siblings are gathered before the sliceability checks, so unsliceable meshes keep them too.
  for (const json::Member m : value.members()) {
    if (m.key == "coordinates" || m.key == "indices") continue;
    mesh.siblings.push_back({std::string(m.key), JsonText::of(m.value)});
  }
  const auto coords = value.find("coordinates");
  const auto idx = value.find("indices");
  if (!coords || !idx) {
    mesh.source = JsonText::of(value);
    return mesh;
  }
  // Coordinates are kept only when they read as whole xyz triples; otherwise they stay empty, and
  // vertices below becomes 0.
  if (auto read = read_flat<double>(*coords, number_of); read && read->size() % 3 == 0) {
    mesh.coordinates = std::move(*read);
  }
  const auto indices = read_flat<std::uint64_t>(*idx, index_of);
  const std::uint64_t vertices = mesh.coordinates.size() / 3;
  // A mesh needs at least one vertex, at least one whole triangle and every index below the vertex
  // count; with empty coordinates, any index fails the range test.
  bool sliceable = indices && mesh.coordinates.size() >= 3 && indices->size() >= 3 &&
                   indices->size() % 3 == 0;
  if (sliceable) {
    for (const std::uint64_t i : *indices) sliceable = sliceable && i < vertices;
  }
  if (!sliceable) {
    mesh.source = JsonText::of(value);
    // own_indices is kept only when the coordinates were read, matching the passthrough case the
    // header describes.
    if (!mesh.coordinates.empty()) mesh.own_indices = JsonText::of(*idx);
    return mesh;
  }
  std::vector<std::uint32_t> narrow(indices->begin(), indices->end());
  // The bounds are taken from `narrow` before it is moved into mesh.indices.
  terrain_triangle_bounds(mesh, narrow);
  mesh.indices = std::move(narrow);
  return mesh;
}

std::vector<PreparedTerrainMesh> prepare_terrain_meshes(std::span<const json::Member> members) {
  std::vector<PreparedTerrainMesh> out;
  out.reserve(members.size());
  for (const json::Member& m : members) out.push_back(prepare_terrain_mesh(m.key, m.value));
  return out;
}

std::vector<PreparedTerrainMesh> prepare_terrain_meshes(json::Value document) {
  std::vector<PreparedTerrainMesh> out;
  if (!document.is_object()) return out;
  out.reserve(document.size());
  for (const json::Member m : document.members()) out.push_back(prepare_terrain_mesh(m.key, m.value));
  return out;
}

// Bounds are appended after any that are already there; earlier entries are kept.
void terrain_triangle_bounds(PreparedTerrainMesh& mesh, std::span<const std::uint32_t> indices) {
  const std::size_t t = indices.size() / 3;
  const double* c = mesh.coordinates.data();
  mesh.triangle_min.reserve(mesh.triangle_min.size() + t);
  mesh.triangle_max.reserve(mesh.triangle_max.size() + t);
  // NaN on one axis makes both of that axis's bounds NaN, so the triangle meets no window.
  const auto span3 = [](double a, double b, double d) -> std::pair<double, double> {
    if (std::isnan(a) || std::isnan(b) || std::isnan(d)) return {NAN, NAN};
    return {std::min(std::min(a, b), d), std::max(std::max(a, b), d)};
  };
  // A triangle at (0,0), (4,1) and (2,5) gets min (0,0) and max (4,5).
  for (std::size_t k = 0; k < t; ++k) {
    // The offset of the vertex's x value in the flat coordinates; y follows at +1.
    const std::size_t i0 = 3 * std::size_t{indices[3 * k]};
    const std::size_t i1 = 3 * std::size_t{indices[3 * k + 1]};
    const std::size_t i2 = 3 * std::size_t{indices[3 * k + 2]};
    const auto [lx, hx] = span3(c[i0], c[i1], c[i2]);
    const auto [ly, hy] = span3(c[i0 + 1], c[i1 + 1], c[i2 + 1]);
    mesh.triangle_min.push_back({lx, ly});
    mesh.triangle_max.push_back({hx, hy});
  }
}

}  // namespace om::terrain
