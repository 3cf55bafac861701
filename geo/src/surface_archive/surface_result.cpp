/*
 * Chooses the route for one result document by its first bytes. A frame goes to
 * `read_surface_frame`; anything else must be valid UTF-8 and goes to the JSON reader.
 */
#include "surface_archive/surface_result.h"

#include <algorithm>
#include <string_view>

#include "binary_frame/frame_format.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_archive/surface_json_reader.h"
#include "text/utf8_valid.h"

namespace om::surface_archive {

Result<SurfaceRead, SurfaceResultError> read_surface_result(std::span<const std::uint8_t> document,
                                                            const SurfaceReadLimits& limits) {
  // Forwards to the three-argument form with no place for an in-place value column.
  return read_surface_result(document, limits, nullptr);
}

Result<SurfaceRead, SurfaceResultError> read_surface_result(std::span<const std::uint8_t> document,
                                                            const SurfaceReadLimits& limits,
                                                            std::optional<FrameValueColumn>* in_place) {
  const auto& magic = binary_frame::kMagic;
  // A document shorter than the magic, or with other leading bytes, is read as JSON.
  if (document.size() >= magic.size() && std::equal(magic.begin(), magic.end(), document.begin())) {
    return read_surface_frame(document, limits, in_place);
  }
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  // Text that is not UTF-8 is refused before any JSON parsing; `limits` are not applied on this
  // route.
  if (!text::utf8_valid(text)) return fail(SurfaceResultError::not_utf8_json());
  return read_surface_json(text);
}

}  // namespace om::surface_archive
