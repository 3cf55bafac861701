#pragma once
// The offline rebuild of a whole facade layout from its request: every job's buildings selected,
// re-anchored into the job's tile frame with the ground, seated, synthesized and kept as columns;
// frame keys unique across the layout; and the layout's identity.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "synthesis/facade_layout.h"

namespace om::facade_layout {

using synthesis::FacadeLayout;
using synthesis::FacadeLayoutJob;
using synthesis::LayoutSynthParams;

// The request as JSON text; the refusal is the one message the host sees.
Result<FacadeLayout, std::string> synthesize_facade_layout(std::string_view request_json);

// The first frame key met twice, walking jobs and their frames in order, names the job holding
// the second occurrence.
Status<std::string> check_frame_keys(std::span<const FacadeLayoutJob> jobs);

// SHA-256 over the tag, the versions and every job's id and sensor-layout hash, in layout order.
std::string facade_layout_key(std::uint32_t surfgrid_version, std::string_view core_version,
                              std::span<const FacadeLayoutJob> jobs);

inline constexpr std::string_view kLayoutKeyTag = "om-geo/facade-layout-key/v1";

}  // namespace om::facade_layout
