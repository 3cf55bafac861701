#pragma once
// The oracle of the differential tests (see ear_clip_reference.cpp).

#include <cstdint>
#include <span>
#include <vector>

#include "tessellate/ear_clip.h"

namespace om::tessellate::reference {

Result<std::vector<std::uint32_t>, EarClipError> ear_clip(std::span<const double> xy,
                                                          std::span<const std::uint32_t> hole_starts);

}  // namespace om::tessellate::reference
