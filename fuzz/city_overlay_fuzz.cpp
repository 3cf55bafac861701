// The city overlay gate over one input read both as a registry and as an outline. The first
// byte picks a box from a small table. A box test must agree with the point test where they must
// (a point strictly inside meets its degenerate box); refusals must carry a text.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "catalog/city_outline.h"
#include "catalog/overlay_registry.h"
#include "fuzz_check.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::array<std::array<double, 4>, 5> boxes = {
      {{0, 0, 1, 1}, {-inf, -inf, inf, inf}, {0.5, 0.5, 0.5, 0.5}, {2, 0, 1, 1}, {0, 0, 0, 1e-300}}};
  const auto& b = boxes[data[0] % boxes.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto candidates = om::catalog::overlay_bbox_candidates(text, b[0], b[1], b[2], b[3]);
  require(candidates.ok() ? !candidates.value().empty() : !candidates.error().empty());

  auto inside = om::catalog::overlay_point_in_polygon(text, b[0], b[1]);
  auto meets = om::catalog::overlay_aoi_intersects_polygon(text, b[0], b[1], b[0], b[1]);
  if (inside.ok()) {
    require(meets.ok());
    if (inside.value()) require(meets.value());
  } else {
    require(!inside.error().empty());
  }
  auto box = om::catalog::overlay_aoi_intersects_polygon(text, b[0], b[1], b[2], b[3]);
  if (!box.ok()) require(!box.error().empty());
  return 0;
}
