/*
 * Encodes a geometry body into one frame. The limits are checked and the mesh values counted
 * before anything is copied. Then each mesh's indices and coordinates, welded where allowed, are
 * appended to shared arrays while the GeometryTable records the mesh, and the arrays are packed.
 * Source groups, vegetation instances and sensors are added to the table after that, and the
 * metadata is written to learn its byte length. The table, moved out, encodes the frame from the
 * packed bytes; the inverse of the shape-preserving flag is the collapse setting for both the
 * table and the extras' canonical JSON.
 */
#include "site_artifacts/body_frame.h"

#include <limits>
#include <span>
#include <vector>

#include "binary_geometry/geometry_table.h"
#include "json/metadata_writer.h"
#include "mesh/mesh_weld.h"
#include "site_artifacts/artifact_texts.h"
#include "wire/mesh_pack.h"

namespace om::artifacts {

namespace {

using Kind = ArtifactTextKind;

// The largest value a limit may take: each limit must fit a uint32.
constexpr std::uint64_t kMaxLimit = std::numeric_limits<std::uint32_t>::max();

std::string table_text(const GeometryDocumentError& e) { return e.message(); }

// The coordinates a mesh is packed with: welded, with its indices in `faces` rewritten, when
// both counts are whole triples and the weld merged something; otherwise as given (a malformed
// mesh is then refused by the packer with its own text).
std::span<const double> chosen_coordinates(const BodyMesh& mesh, std::span<std::uint32_t> faces,
                                           bool keep_vertices, std::vector<double>& welded) {
  if (keep_vertices || mesh.coordinates.size() % 3 != 0 || faces.size() % 3 != 0) {
    return mesh.coordinates;
  }
  auto weld = mesh::weld_vertices(mesh.coordinates, faces);
  if (!weld || !weld.value()) return mesh.coordinates;
  // The welded buffer is shared across meshes, so the returned span stays valid only until the
  // next call; the caller copies it before moving on.
  welded = std::move(*weld.value());
  return welded;
}

Status<std::string> push_instances(GeometryTable& table, const BodyInstances& instances,
                                   std::uint64_t& instance_count) {
  const json::Value metadata = instances.metadata.root();
  const auto version = metadata.is_object() ? metadata.find("registryVersion") : std::nullopt;
  // Metadata that is not an object, or a missing or non-string registryVersion, refuses the
  // instances; a missing or non-array groups member just means no groups.
  if (!version || !version->is_string()) return fail(artifact_text(Kind::InstancesInvalid));
  table.set_registry_version(version->as_string());
  const auto groups = metadata.find("groups");
  if (!groups || !groups->is_array()) return Ok{};
  std::vector<json::Value> ids;
  for (const json::Value group : groups->elements()) {
    const auto list = group.is_object() ? group.find("ids") : std::nullopt;
    if (!list || !list->is_array()) return fail(artifact_text(Kind::InstanceGroupInvalid));
    // The template name is optional: when absent or not a string, an empty name is pushed.
    const auto name = group.find("template");
    ids.assign(list->elements().begin(), list->elements().end());
    if (auto s = table.push_instance_group(name && name->is_string() ? name->as_string()
                                                                     : std::string_view{},
                                           ids);
        !s) {
      return fail(table_text(s.error()));
    }
    // Each id of each group counts as one instance.
    instance_count += ids.size();
  }
  return Ok{};
}

}  // namespace

Status<std::string> check_artifact_limits(const ArtifactLimits& limits) {
  // Checked in this order, so only the first oversized limit is named.
  if (limits.max_total_bytes > kMaxLimit) return fail(artifact_text(Kind::LimitNotU32, "maxTotalBytes"));
  if (limits.max_meshes > kMaxLimit) return fail(artifact_text(Kind::LimitNotU32, "maxMeshes"));
  if (limits.max_instances > kMaxLimit) return fail(artifact_text(Kind::LimitNotU32, "maxInstances"));
  return Ok{};
}

Result<BodyFrame, std::string> encode_body_frame(const GeometryBody& body,
                                                 const ArtifactLimits& limits,
                                                 bool preserve_shape) {
  if (auto s = check_artifact_limits(limits); !s) return fail(std::move(s).error());

  // The bound before any copy: one counting pass.
  BodyFrame out;
  std::uint64_t coordinate_values = 0;
  std::uint64_t index_values = 0;
  for (const BodyMeshGroup& group : body.mesh_groups) {
    out.mesh_count += group.meshes.size();
    for (const BodyMesh& mesh : group.meshes) {
      coordinate_values += mesh.coordinates.size();
      index_values += mesh.indices.size();
    }
  }
  if (!body.mesh_groups.empty()) {
    // Each value is taken as 4 bytes: with max_total_bytes 1000 the bound is 250, so 200
    // coordinate and 60 index values are refused. Counted before welding, which can only lower the
    // coordinate count.
    if (coordinate_values + index_values > limits.max_total_bytes / 4) {
      return fail(artifact_text(Kind::ElementCount));
    }
  } else if (body.source_groups.empty() && !body.vegetation_instances) {
    return fail(artifact_text(Kind::NoGroups));
  }

  std::vector<double> coordinates;
  std::vector<std::uint32_t> indices;
  std::vector<wire::PackSpan> spans;
  coordinates.reserve(coordinate_values);
  indices.reserve(index_values);
  spans.reserve(out.mesh_count);
  const bool collapse = !preserve_shape;
  GeometryTable table(collapse);

  std::vector<double> welded;
  for (const BodyMeshGroup& group : body.mesh_groups) {
    if (auto s = table.open_mesh_group(group.name); !s) return fail(table_text(s.error()));
    for (const BodyMesh& mesh : group.meshes) {
      const std::size_t index_start = indices.size();
      // Indices are appended first, because the weld below rewrites them in place through `faces`.
      indices.insert(indices.end(), mesh.indices.begin(), mesh.indices.end());
      const std::span<std::uint32_t> faces(indices.data() + index_start, mesh.indices.size());
      const std::span<const double> chosen =
          chosen_coordinates(mesh, faces, body.keep_vertices, welded);
      // The coordinate offset is the current size, taken before the chosen coordinates are
      // appended below.
      spans.push_back({coordinates.size(), chosen.size(), index_start, mesh.indices.size()});
      std::string extras;
      if (mesh.extras) {
        auto text = json::canonical_json(mesh.extras->root(), collapse);
        if (!text) return fail(text.error().message());
        extras = std::move(text).value();
      }
      // The table gets the chosen count, so it matches the possibly welded coordinates that are
      // packed.
      if (auto s = table.push_mesh_text(mesh.id, chosen.size(), mesh.indices.size(), extras); !s) {
        return fail(table_text(s.error()));
      }
      // Copied now, before the next mesh's weld can overwrite `welded`.
      coordinates.insert(coordinates.end(), chosen.begin(), chosen.end());
    }
  }

  auto packed = wire::pack_mesh_spans(
      coordinates, indices, spans,
      {out.mesh_count, coordinates.size(), indices.size(), limits.max_total_bytes});
  if (!packed) return fail(packed.error().message());
  // The f64 and u32 sources are no longer needed: the frame is written from the packed bytes.
  std::vector<double>().swap(coordinates);
  std::vector<std::uint32_t>().swap(indices);

  for (const BodySourceGroup& group : body.source_groups) {
    if (auto s = table.open_source_group(group.name); !s) return fail(table_text(s.error()));
    for (const BodySourceEntry& entry : group.entries) {
      if (auto s = table.push_source_entry(entry.key, entry.value); !s) {
        return fail(table_text(s.error()));
      }
    }
  }

  std::span<const std::uint8_t> instance_values;
  if (body.vegetation_instances) {
    if (auto s = push_instances(table, *body.vegetation_instances, out.instance_count); !s) {
      return fail(std::move(s).error());
    }
    // Borrowed from the body, which must outlive the encode below.
    instance_values = body.vegetation_instances->values;
  }

  if (body.sensors) {
    std::optional<std::span<const double>> normals;
    if (body.sensors->normals) normals = *body.sensors->normals;
    if (auto s = table.push_sensors(body.sensors->points, normals); !s) {
      return fail(table_text(s.error()));
    }
  }

  auto metadata = write_geometry_metadata_v2(table);
  if (!metadata) return fail(table_text(metadata.error()));
  out.metadata_byte_length = metadata.value().size();

  // Moving the table consumes it; nothing uses it after encoding.
  auto frame = std::move(table).encode(packed.value().coordinate_bytes.span(),
                                       packed.value().index_bytes.span(), instance_values,
                                       limits.max_total_bytes);
  if (!frame) return fail(table_text(frame.error()));
  out.frame = std::move(frame).value();
  return out;
}

}  // namespace om::artifacts
