#pragma once
// The surface result reader: one inflated result document (an OMBF frame or JSON text) into
// `SurfaceResultColumns`, not-surface, or a refusal. Pure: the document is borrowed for the call
// and the columns own their storage, so any number of threads may read at once.
//
//   auto read = surface_archive::read_surface_result(document, limits);

#include <cstdint>
#include <span>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_frame_route.h"

namespace om::surface_archive {

// A document of at least 8 bytes starting with the frame magic takes the frame route, under
// the limits; any other is read as JSON without them.
Result<SurfaceRead, SurfaceResultError> read_surface_result(std::span<const std::uint8_t> document,
                                                            const SurfaceReadLimits& limits);
// The same, a frame's value column left in place as `read_surface_frame` leaves it (`*in_place`
// stays empty for a JSON document, whose columns are all copied).
Result<SurfaceRead, SurfaceResultError> read_surface_result(std::span<const std::uint8_t> document,
                                                            const SurfaceReadLimits& limits,
                                                            std::optional<FrameValueColumn>* in_place);

}  // namespace om::surface_archive
