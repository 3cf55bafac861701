#pragma once
// The geometry table: one schema-2 geometry document collected column by column, then written as
// a frame that has been read back through the schema-2 reader and the full check.
//
// Calling order (the site artifact encoder relies on it):
//   GeometryTable t(whole_floats_as_integers);
//   for each mesh group:   t.open_mesh_group(name); t.push_mesh(id, coords, indices, attrs) ...
//                          (or push_mesh_text with the attribute text written by the caller)
//                          (the caller appends the mesh's f32 coordinates, three per vertex, and
//                          its u32 indices, local to the mesh, to its own buffers in that order)
//   for each source group: t.open_source_group(name); t.push_source_entry(key, feature) ...
//   with instances:        t.set_registry_version(v); t.push_instance_group(template, ids) ...
//                          (the caller keeps 4 f32 values per instance, in the same order)
//   with sensors:          t.push_sensors(points, normals);
//   write_geometry_metadata_v2(t);   (once before encoding: its length, and an early refusal)
//   std::move(t).encode(coordinate_bytes, index_bytes, tuple_bytes, max_total_bytes);
// Any refusal ends the document: the table is then dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary_geometry/geometry_document_error.h"
#include "binary_geometry/geometry_v2.h"
#include "binary_geometry/sensor_columns.h"
#include "binary_geometry/source_columns.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "json/json_document.h"

namespace om {

class GeometryTable {
 public:
  using Status = om::Status<GeometryDocumentError>;

  explicit GeometryTable(bool whole_floats_as_integers)
      : whole_floats_as_integers_(whole_floats_as_integers) {}

  // The name must be allowed and not yet in `target`; it becomes the open group.
  static Status open_group(std::vector<std::string>& target,
                           std::span<const std::string_view> allowed, std::string_view name);
  Status open_mesh_group(std::string_view name) {
    return open_group(mesh_group_names_, V2_MESH_GROUPS, name);
  }
  Status open_source_group(std::string_view name) {
    return open_group(source_group_names_, V2_SOURCE_GROUPS, name);
  }

  // `attributes`: an object (empty or none: an empty text).
  Status push_mesh(std::string_view id, std::uint64_t coordinate_values,
                   std::uint64_t index_values, std::optional<json::Value> attributes);
  // The same with the attribute text already written by the caller ("" for none), so that the
  // caller words a refusal of its canonical writer itself.
  Status push_mesh_text(std::string_view id, std::uint64_t coordinate_values,
                        std::uint64_t index_values, std::string_view attributes_text);
  static Status push_text(TextColumn& column, std::string_view bytes);
  Status push_source_entry(std::string_view key, json::Value feature);
  void set_registry_version(std::string_view version) { registry_version_ = std::string(version); }
  // Ids: a JSON string as its text, any other value as an empty text.
  Status push_instance_group(std::string_view template_name, std::span<const json::Value> ids);
  // Points x, y, z per sensor; normals one triple per point, or none. A refusal stores nothing;
  // a second call replaces the first.
  Status push_sensors(std::span<const double> points,
                      std::optional<std::span<const double>> normals);

  // The frame: 25 sections from the table and the caller's f32 coordinates, u32 indices and f32
  // instance tuples (little-endian), read back, bounded by `max_total_bytes` (frame size and
  // every section's element count), then written.
  Result<RawBuffer, GeometryDocumentError> encode(std::span<const std::uint8_t> coordinates,
                                                  std::span<const std::uint8_t> indices,
                                                  std::span<const std::uint8_t> instance_tuples,
                                                  std::uint64_t max_total_bytes) &&;

 private:
  friend Result<std::string, GeometryDocumentError> write_geometry_metadata_v2(
      const GeometryTable& table);
  // A mesh's group code, offsets and id; its attribute text follows.
  Status push_mesh_columns(std::string_view id, std::uint64_t coordinate_values,
                           std::uint64_t index_values);

  std::vector<std::string> mesh_group_names_;
  std::vector<std::uint8_t> mesh_group_codes_;
  std::vector<std::uint64_t> coordinate_ends_{0};
  std::vector<std::uint64_t> index_ends_{0};
  TextColumn mesh_ids_;
  TextColumn mesh_attributes_;
  TextColumn instance_ids_;
  TextColumn template_names_;
  std::vector<std::uint64_t> instance_ends_{0};
  std::vector<std::string> source_group_names_;
  std::vector<std::uint8_t> source_group_codes_;
  TextColumn source_keys_;
  TextColumn source_features_;
  SourceColumns source_columns_;
  std::optional<std::string> registry_version_;
  std::optional<SensorColumns> sensors_;
  bool whole_floats_as_integers_;
};

// The metadata object of the table, canonical (members in key order, at most 16384 bytes).
Result<std::string, GeometryDocumentError> write_geometry_metadata_v2(const GeometryTable& table);

}  // namespace om
