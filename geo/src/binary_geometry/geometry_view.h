#pragma once
// The JSON view of a geometry document, for tests and diagnostics: the frame is read under fixed
// limits, its document decoded and fully checked, and the model written as one compact text
// {"metadata":…,"sensors":…} in document order, floats in the canonical layout.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_geometry/geometry_document_error.h"
#include "binary_geometry/geometry_metadata.h"
#include "binary_geometry/sensor_columns.h"
#include "core/result.h"

namespace om {

// The bounds of the view: 1 GiB, 2^30 elements per section, 64 MiB of metadata, 25 sections,
// depth 64.
inline constexpr binary_frame::FrameLimits kGeometryViewLimits = {
    .max_total_bytes = std::uint64_t{1} << 30,
    .max_elements_per_section = std::uint64_t{1} << 30,
    .max_metadata_bytes = std::uint32_t{1} << 26,
    .max_sections = 25,
    .max_metadata_depth = 64,
};

// Decoded sensor positions and normals, three values per sensor.
using ViewSensors = DecodedSensors;

Result<std::string, GeometryDocumentError> geometry_document_json(
    std::span<const std::uint8_t> frame);

// The view's text of a checked model: `metadata` with empty `attributes`, `sources` and
// `sourceOrder` left out, then `sensors` (null without).
std::string write_geometry_view(const GeometryMetadata& metadata, const ViewSensors* sensors);

}  // namespace om
