#pragma once
// What the host receives of a finished synthesis: the legacy JSON text (compact, members in their
// fixed order, numbers in the canonical layout) or the flat buffer record with the layout hash.

#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "surfgrid/surfgrid_buffers.h"
#include "surfgrid/terrain_entry.h"
#include "synthesis/synth_args.h"
#include "synthesis/synthesize.h"

namespace om::synthesis {

struct LegacyJson {
  std::string text;
};
using SynthesisBuffers = surfgrid::SurfgridBuffers<SurfaceFrame>;
using SurfgridOutput = std::variant<LegacyJson, SynthesisBuffers>;

// Consumes the synthesis. Params and terrain enter the layout hash of the buffers only.
Result<SurfgridOutput, SurfgridError> surfgrid_output(ShapedSynthesis synthesis,
                                                      const surfgrid::SurfgridParams& params,
                                                      const std::optional<surfgrid::TerrainEntry>& terrain,
                                                      bool report_culled, bool return_buffers);

// The legacy JSON text alone.
std::string legacy_synthesis_json(const ShapedSynthesis& synthesis, bool report_culled);

// The whole synthesis entry short of the host objects: arguments, solids, scene, switches,
// output. Its refusals are the texts the host raises.
Result<SurfgridOutput, std::string> synthesize_surfaces_output(const SynthArgsInput& in, bool return_buffers);

// The same on a terrain: the terrain is checked after the arguments and before the grid size and
// the meshes; one sampler serves the whole call; the culled count is always reported and the
// terrain enters the layout hash. The lists are the call's own copies.
Result<SurfgridOutput, std::string> synthesize_surfaces_on_terrain_output(const SynthArgsInput& in,
                                                                          const surfgrid::TerrainEntry& terrain,
                                                                          bool return_buffers);

}  // namespace om::synthesis
