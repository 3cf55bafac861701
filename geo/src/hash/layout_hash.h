#pragma once
// The sensor-layout hash (which sensors exist, in which order) and the mask hash (the synthesized
// mask as shipped). Both mix in the synthesis version, so a change of synthesis behaviour
// invalidates every cached value instead of serving a stale one.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "errors/wire_error.h"
#include "surfgrid/surfgrid_params.h"

namespace om::hash {

// Entity hashes in synthesis walk order, never sorted. `emit_cell_tris` is not read.
Result<std::string, WireError> sensor_layout_digest(std::span<const std::string_view> entity_hashes,
                                                    std::optional<std::string_view> terrain_hash,
                                                    const surfgrid::SurfgridParams& params);

Result<std::string, WireError> mask_digest(std::string_view geo_hash,
                                           std::optional<std::string_view> terrain_hash,
                                           const surfgrid::SurfgridParams& params);

}  // namespace om::hash
