#include "surfgrid/surfgrid_params.h"

#include <string>

namespace om::surfgrid {

Result<SurfaceMode, SurfgridError> parse_surface_mode(std::string_view text) {
  for (std::size_t i = 0; i < kSurfaceModeWords.size(); ++i) {
    if (text == kSurfaceModeWords[i]) return static_cast<SurfaceMode>(i);
  }
  return fail(SurfgridError::message_of("invalid mode '" + std::string(text) +
                                        "' (expected one of: facades, roofs, all)"));
}

}  // namespace om::surfgrid
