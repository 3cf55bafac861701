#pragma once
// Refusals of a call on a surface area merger as such, before its jobs are looked at: a call that
// meets another call on the same merger (the host raises it as RuntimeError), and a call after
// the merger has finished (ValueError).

#include <cstdint>
#include <string_view>

#include "core/error_table.h"

namespace om::area_surface {

enum class SurfaceMergerCallError : std::uint8_t { Busy, Finished, Count };

inline constexpr ErrorRow<SurfaceMergerCallError> kSurfaceMergerCallRows[] = {
    {SurfaceMergerCallError::Busy, "Already borrowed"},
    {SurfaceMergerCallError::Finished, "surface merger is finished"},
};

constexpr std::string_view surface_merger_call_text(SurfaceMergerCallError e) {
  return row_text<kSurfaceMergerCallRows>(e);
}

}  // namespace om::area_surface
