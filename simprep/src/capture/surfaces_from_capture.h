#pragma once
// One accepted facade job's layout rebuilt from its capture, in the shape the terrain synthesis
// gives it: the flat buffer record or the legacy JSON text, and whether the capture's ground gave
// a terrain (which decides whether the culled count is reported).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_synthesis.h"
#include "core/result.h"
#include "synthesis/synthesis_output.h"

namespace om::capture {

struct CaptureOutput {
  synthesis::SurfgridOutput output;
  bool has_terrain = false;
};

// `args.surfgrid_version` is ignored: `surfgrid_version` (none for the current one) decides.
// The refusal is the text the host raises.
Result<CaptureOutput, std::string> surfaces_from_capture(std::string_view capture, CaptureSynthArgs args,
                                                         bool return_buffers,
                                                         std::optional<std::uint64_t> surfgrid_version);

}  // namespace om::capture
