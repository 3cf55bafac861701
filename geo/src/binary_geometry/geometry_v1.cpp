/*
 * Reads geometry metadata and checks geometry frames. decode_geometry_v1 bounds the text and
 * parses it strictly, reads it into GeometryMetadata, accepts schema 1 only, and sorts the source
 * order by name. validate_geometry_v1, which accepts schema 1 or 2, checks the coordinate and
 * index sections, walks the mesh groups in order, and requires each mesh's spans to start where
 * the previous mesh ended, so the meshes partition both sections exactly. It also bounds each
 * mesh's indices by that mesh's own vertex count, and then checks the source groups and the
 * instances.
 */
#include "binary_geometry/geometry_v1.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "binary_frame/strict_metadata.h"
#include "binary_geometry/source_groups.h"
#include "core/message.h"

namespace om {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

GeometryDocumentError invalid(std::string message) {
  return GeometryDocumentError::invalid(std::move(message));
}

bool is_reserved_attribute(std::string_view name) {
  // These are prefix matches, so a key such as "indicesExtra" is reserved too.
  return name.starts_with("coordinates") || name.starts_with("indices");
}

// Whether every f32 lane is finite with magnitude below the tile-local bound. Branch-free per
// block so the loop vectorises; NaN fails the comparison.
bool all_tile_local(const std::uint8_t* p, std::uint64_t n) {
  // The result is checked once per block, which gives up early exit within a block in exchange for
  // a loop body without branches.
  constexpr std::uint64_t kBlock = 4096;
  for (std::uint64_t at = 0; at < n; at += kBlock) {
    const std::uint64_t end = std::min(n, at + kBlock);
    bool ok = true;
    for (std::uint64_t i = at; i < end; ++i) {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      ok &= std::fabs(v) < kMaxTileLocalCoordinate;
    }
    if (!ok) return false;
  }
  return true;
}

// Returns 0 when n is 0; the caller skips empty meshes anyway.
std::uint32_t max_u32(const std::uint8_t* p, std::uint64_t n) {
  std::uint32_t m = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    m = std::max(m, v);
  }
  return m;
}

template <class T>
bool all_finite(const std::uint8_t* p, std::uint64_t n) {
  // There is no early exit: every value is read. Infinities and NaN both fail isfinite.
  bool ok = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, p + sizeof(T) * i, sizeof(T));
    ok &= std::isfinite(v);
  }
  return ok;
}

bool known_mesh_group(std::string_view name) {
  return std::find(kKnownMeshGroups.begin(), kKnownMeshGroups.end(), name) != kKnownMeshGroups.end();
}

// One mesh's span over one section: starts at the cursor, whole triples, inside the section.
Status<GeometryDocumentError> advance_span(std::uint64_t start, std::uint64_t count,
                                           std::uint64_t& cursor, std::uint64_t section_count) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, count, &end)) return fail(invalid("mesh span overflow"));
  if (start != cursor || count % 3 != 0 || end > section_count) {
    return fail(invalid("mesh spans must partition complete coordinate and index triples"));
  }
  cursor = end;
  return Ok{};
}

}  // namespace

Result<GeometryMetadata, GeometryDocumentError> decode_geometry_v1(std::string_view metadata,
                                                                   std::uint32_t max_metadata_bytes,
                                                                   std::uint16_t max_depth) {
  // The size is checked before any parsing is done.
  if (metadata.size() > max_metadata_bytes) return fail(invalid("geometry metadata limit exceeded"));
  // The strict parse is used only for its refusal; the typed read below parses the text again.
  if (auto strict = binary_frame::parse_strict_metadata(metadata, max_depth); !strict) {
    return fail(GeometryDocumentError::frame(std::move(strict).error()));
  }
  auto read = json::read_typed<GeometryMetadata>(metadata);
  if (!read) return fail(invalid(read.error().message()));
  GeometryMetadata m = std::move(read).value();
  if (m.schema_version != 1) {
    return fail(invalid("a schema 1 frame (2 or 3 sections) must declare schemaVersion 1"));
  }
  auto& order = m.source_order.value.entries;
  // The stable sort keeps the input order among entries with equal names.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return m;
}

Status<GeometryDocumentError> check_geometry_section(const FrameSection& section,
                                                     std::uint16_t role, SectionDtype dtype,
                                                     std::uint64_t max_elements) {
  // Role and dtype must match exactly.
  if (section.role != role || section.dtype != dtype) {
    return fail(invalid(format_message("invalid role or dtype for geometry section {0}",
                                       {std::uint64_t{role}})));
  }
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(section.count, binary_frame::dtype_width(dtype), &size)) {
    return fail(invalid("section length overflow"));
  }
  // The byte length must equal count times width. A count of 3 f32 elements with 10 bytes is
  // refused, since it needs 12 bytes.
  if (size != section.bytes.size() || section.count > max_elements) {
    return fail(invalid("geometry section count or limit is invalid"));
  }
  return Ok{};
}

Status<GeometryDocumentError> validate_instances(const GeometryMetadata& metadata,
                                                 const std::optional<FrameSection>& section,
                                                 std::uint64_t max_elements,
                                                 std::uint64_t max_instances) {
  // The instance metadata and the instance section must be present together or absent together.
  if (!metadata.instances) {
    if (section) return fail(invalid("orphan instance section"));
    return Ok{};
  }
  if (!section) return fail(invalid("missing instance section"));
  const FrameSection& s = *section;
  if (s.dtype != SectionDtype::F32 && s.dtype != SectionDtype::F64) {
    return fail(invalid("instance section must be f32 or f64"));
  }
  // Passing the section's own dtype means only the role, the length and the element limit are
  // checked here.
  if (auto c = check_geometry_section(s, 3, s.dtype, max_elements); !c) return c;
  const bool finite = s.dtype == SectionDtype::F32 ? all_finite<float>(s.bytes.data(), s.count)
                                                   : all_finite<double>(s.bytes.data(), s.count);
  if (!finite) return fail(invalid("instance values must be finite"));
  const InstanceMetadata& im = *metadata.instances;
  if (im.registry_version.empty()) return fail(invalid("empty instance registry version"));
  std::uint64_t v = 0;
  std::unordered_set<std::string_view> ids;
  for (const InstanceGroup& g : im.groups) {
    // start counts values, 4 per instance. Groups of 2 and 3 ids must start at 0 and 8, and the
    // section must then hold exactly 20 values.
    if (g.template_name.empty() || g.start != v) {
      return fail(invalid("invalid instance template or span"));
    }
    std::uint64_t values = 0, next = 0;
    if (__builtin_mul_overflow(std::uint64_t{g.ids.size()}, 4, &values) ||
        __builtin_add_overflow(v, values, &next)) {
      return fail(invalid("instance offset overflow"));
    }
    // next / 4 is the number of instances so far, compared against max_instances.
    if (next > s.count || next / 4 > max_instances) {
      return fail(invalid("instance count limit exceeded"));
    }
    for (const std::string& id : g.ids) {
      // Ids must be unique across all groups. An empty id is an id like any other, so a second
      // empty id is a duplicate.
      if (!ids.insert(id).second) return fail(invalid("duplicate instance id"));
    }
    v = next;
  }
  if (v != s.count) return fail(invalid("instance spans do not cover section"));
  return Ok{};
}

Status<GeometryDocumentError> validate_geometry_v1(const GeometryMetadata& metadata,
                                                   const FrameSection& coordinates,
                                                   const FrameSection& indices,
                                                   const std::optional<FrameSection>& instances,
                                                   const GeometryLimits& limits) {
  // Both schemas share this check.
  if (metadata.schema_version != 1 && metadata.schema_version != 2) {
    return fail(invalid("unsupported geometry schema version"));
  }
  const std::uint64_t max_elements = limits.frame.max_elements_per_section;
  if (auto c = check_geometry_section(coordinates, 1, SectionDtype::F32, max_elements); !c) return c;
  if (auto c = check_geometry_section(indices, 2, SectionDtype::U32, max_elements); !c) return c;
  // This runs before the spans are read, so every coordinate in the section must be finite and
  // tile-local, whether or not a mesh uses it.
  if (!all_tile_local(coordinates.bytes.data(), coordinates.count)) {
    return fail(invalid("coordinate is not finite tile-local f32"));
  }

  std::unordered_set<std::string_view> group_names;
  std::unordered_set<std::string_view> mesh_ids;
  std::uint64_t meshes = 0, c = 0, i = 0;
  for (const MeshGroup& group : metadata.groups) {
    if (!known_mesh_group(group.name) || !group_names.insert(group.name).second) {
      return fail(invalid("unknown or duplicate mesh group"));
    }
    // Mesh ids need only be unique within their group; the mesh count, by contrast, runs across
    // all groups.
    mesh_ids.clear();
    for (const MeshSpan& mesh : group.meshes) {
      if (__builtin_add_overflow(meshes, 1, &meshes)) return fail(invalid("mesh count overflow"));
      if (meshes > limits.max_meshes || !mesh_ids.insert(mesh.id).second) {
        return fail(invalid("duplicate mesh id or mesh count limit exceeded"));
      }
      if (mesh.has_attributes()) {
        for (const json::Member a : mesh.attributes.value.value().members()) {
          if (is_reserved_attribute(a.key)) {
            return fail(invalid("mesh attributes contain a reserved geometry field"));
          }
        }
      }
      // The cursors c and i persist across groups, so the spans partition both sections in group
      // order.
      if (auto s = advance_span(mesh.coordinate_start, mesh.coordinate_count, c, coordinates.count);
          !s) {
        return s;
      }
      if (auto s = advance_span(mesh.index_start, mesh.index_count, i, indices.count); !s) return s;
      std::uint64_t from = 0, to = 0;
      // These are byte offsets of this mesh's indices: index_start 6 and count 3 give bytes 24 to
      // 36.
      if (__builtin_mul_overflow(mesh.index_start, 4, &from) ||
          __builtin_mul_overflow(i, 4, &to)) {
        return fail(invalid("index offset overflow"));
      }
      if (to > indices.bytes.size()) return fail(invalid("index span is outside section"));
      // Indices are local to the mesh. 12 coordinate values make 4 vertices, so each index must be
      // at most 3.
      if (mesh.index_count != 0 &&
          max_u32(indices.bytes.data() + from, mesh.index_count) >= mesh.coordinate_count / 3) {
        return fail(invalid("mesh index is outside its local vertex buffer"));
      }
    }
  }
  // After the last mesh, both cursors must reach the end of their sections.
  if (c != coordinates.count || i != indices.count) {
    return fail(invalid("mesh spans do not cover their complete sections"));
  }

  std::optional<json::Value> sources;
  // Sources are passed on only when the object is present and not empty.
  if (metadata.has_sources()) sources = metadata.sources.value.value();
  if (auto refusal = check_source_groups(sources, metadata.source_order.value.entries, metadata.groups)) {
    return fail(invalid(std::move(*refusal)));
  }
  // Instances are checked last, with the same per-section element limit.
  return validate_instances(metadata, instances, max_elements, limits.max_instances);
}

}  // namespace om
