/*
 * Parses the mode and mesh-cleaning words, and range-checks the surfgrid version and sensor
 * ceiling a request carries. Each 64-bit input is narrowed to 32 bits only after its check passes.
 * The two word parsers differ in their error type: a mode refusal is wrapped here as a
 * plain-message SurfgridError, while a mesh-cleaning refusal stays as text for the caller to wrap.
 */
#include "surfgrid/surfgrid_params.h"

#include <limits>

#include "core/message.h"

namespace om::surfgrid {

Result<SurfaceMode, SurfgridError> parse_surface_mode(std::string_view text) {
  if (const auto mode = kSurfaceModes.find(text)) return *mode;
  return fail(SurfgridError::message_of(kSurfaceModes.refusal_text(text)));
}

Result<MeshCleaning, std::string> parse_mesh_cleaning(std::string_view text) {
  return kMeshCleanings.parse(text);
}

Result<std::uint32_t, SurfgridError> check_surfgrid_version(std::uint64_t version) {
  // Both bounds are inclusive: 5, 6 and 7 pass, while 4 and 8 are refused, so the cast below
  // cannot truncate.
  if (version < kOldestHashableSurfgridVersion || version > SURFGRID_VERSION) {
    return fail(SurfgridError::message_of(
        format_message("surfgrid-version {0} is not supported (expected {1} to {2})",
                       {version, std::uint64_t{kOldestHashableSurfgridVersion},
                        std::uint64_t{SURFGRID_VERSION}})));
  }
  return static_cast<std::uint32_t>(version);
}

Result<std::uint32_t, SurfgridError> check_max_sensors(std::uint64_t max_sensors) {
  // 2^32 - 1 itself passes and 2^32 is refused.
  if (max_sensors > std::numeric_limits<std::uint32_t>::max()) {
    return fail(SurfgridError::message_of(format_message(
        "max_sensors {0} exceeds 2**32-1: the portable ceiling shared by synthesis and mask "
        "hashing, because wasm32 would narrow it to a different value (and therefore a different "
        "cache key)",
        {max_sensors})));
  }
  return static_cast<std::uint32_t>(max_sensors);
}

}  // namespace om::surfgrid
