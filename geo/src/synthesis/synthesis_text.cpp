/*
 * Maps each SynthesisText kind to its template in one table. The placeholders {0}–{4} are filled
 * from the argument record in the fixed order building, from_grid, to_grid, count, max_sensors.
 * Templates without placeholders ignore the arguments.
 */
#include "synthesis/synthesis_text.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::synthesis {
namespace {

// Every template is filled from {building, from_grid, to_grid, count, max_sensors}; the grid
// sizes read in the positional shortest form ("2", "0.25").
constexpr ErrorRow<SynthesisText> kRows[] = {
    {SynthesisText::GridSize, "grid_size must be finite and greater than 0"},
    {SynthesisText::Offset, "offset must be finite"},
    {SynthesisText::NoSurfaces, "analysis-surfaces found no matching surfaces in geometries"},
    {SynthesisText::CellsSaturated,
     "surfgrid region grid cells saturated u64 and are not safe to traverse"},
    {SynthesisText::CompactCells, "compact_cells requires return_buffers=true"},
    {SynthesisText::Coarsened,
     "building {0}: coarsened grid {1}m \u2192 {2}m ({3} sensors) to fit max_sensors={4}"},
    {SynthesisText::CulledBelowTerrain, "{3} surface sensors below terrain were culled"},
    {SynthesisText::TerrainPair, "terrain_coordinates and terrain_indices must be provided together"},
    {SynthesisText::MalformedTerrain, "malformed terrain mesh (coordinates/indices not %3 or index OOB)"},
    {SynthesisText::CountOverflow, "retained surface sensor count exceeds u64"},
};

}  // namespace

// For example, Coarsened with building "b1", from 0.5, to 2, count 1200 and max 1500 reads
// "building b1: coarsened grid 0.5m → 2m (1200 sensors) to fit max_sensors=1500".
std::string synthesis_text(SynthesisText kind, const SynthesisTextArgs& a) {
  return format_message(row_text<kRows>(kind),
                        {a.building, a.from_grid, a.to_grid, a.count, a.max_sensors});
}

// This fills the template with default arguments, so it suits the kinds whose texts have no
// placeholder.
SurfgridError synthesis_refusal(SynthesisText kind) {
  return SurfgridError::message_of(synthesis_text(kind));
}

}  // namespace om::synthesis
