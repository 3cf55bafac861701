#pragma once
// Schema 1 of the geometry document, and the check every geometry document passes (whatever its
// schema) before it is shown or handed out.
//
// A schema-1 frame (family 1) has two or three sections: role 1 f32 coordinates (x, y, z per
// vertex, tile-local metres), role 2 u32 indices (three per triangle, each counted from its own
// mesh's first vertex), role 3 f32 or f64 instance values (four per compact instance) when there
// are instances. Its metadata is a `GeometryMetadata` object with schemaVersion 1.

#include <cstdint>
#include <optional>
#include <string_view>

#include "binary_frame/frame_format.h"
#include "binary_geometry/geometry_document_error.h"
#include "binary_geometry/geometry_metadata.h"
#include "core/result.h"

namespace om {

// Bounds of the check. Of `frame` only `max_elements_per_section` is read.
struct GeometryLimits {
  binary_frame::FrameLimits frame;
  std::uint64_t max_meshes;
  std::uint64_t max_instances;
};

// Every coordinate must be a finite f32 of magnitude below this (tile-local metres).
inline constexpr float kMaxTileLocalCoordinate = 100000.0f;

// The metadata of a schema-1 frame: the byte bound, the strict check under `max_depth` (its
// refusal as a Frame error), the typed read, schemaVersion 1. The model borrows `metadata`.
Result<GeometryMetadata, GeometryDocumentError> decode_geometry_v1(std::string_view metadata,
                                                                   std::uint32_t max_metadata_bytes,
                                                                   std::uint16_t max_depth);

// The whole check: schema version, the coordinate and index sections, finite tile-local
// coordinates, mesh groups and spans partitioning both sections, every index inside its own
// mesh, the source entries, and the instances.
Status<GeometryDocumentError> validate_geometry_v1(
    const GeometryMetadata& metadata, const binary_frame::FrameSection& coordinates,
    const binary_frame::FrameSection& indices, const std::optional<binary_frame::FrameSection>& instances,
    const GeometryLimits& limits);

// One section against its expected role, dtype and element bound.
Status<GeometryDocumentError> check_geometry_section(const binary_frame::FrameSection& section,
                                                     std::uint16_t role, binary_frame::SectionDtype dtype,
                                                     std::uint64_t max_elements);

// The instance part of the check: the section's presence, type and values, then the groups'
// templates, spans and unique ids.
Status<GeometryDocumentError> validate_instances(const GeometryMetadata& metadata,
                                                 const std::optional<binary_frame::FrameSection>& section,
                                                 std::uint64_t max_elements,
                                                 std::uint64_t max_instances);

}  // namespace om
