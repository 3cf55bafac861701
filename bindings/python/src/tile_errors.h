#pragma once
// The refusals of per-tile payload building and vegetation seating, raised to the host as
// ValueError whose only argument is the error's display text.

#include "errors/tile_payload_error.h"

namespace om::py {

// Consume the error: its text is built in full, the error released, then ValueError raised.
[[noreturn]] void tile_payload_error_to_py(TilePayloadError&& error);
[[noreturn]] void vegetation_placement_error_to_py(VegetationPlacementError&& error);

}  // namespace om::py
