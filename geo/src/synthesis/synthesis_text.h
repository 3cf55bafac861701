#pragma once
// The texts of sensor synthesis that are not parameter words: refusals of the pipeline and of its
// output switches, and the warnings a synthesis carries back. One table, so that no caller (the
// host wrappers included) spells any of them.

#include <cstdint>
#include <string>

#include "errors/surface_errors.h"

namespace om::synthesis {

enum class SynthesisText : std::uint8_t {
  GridSize,          // the grid size gives regions without a bound
  Offset,            // an offset that is not finite puts every sensor point nowhere
  NoSurfaces,        // the scene gave no sensor at all
  CellsSaturated,    // the region grid cells of the scene passed 2^64 - 1
  CompactCells,      // compact cells asked of the JSON text
  Coarsened,         // warning: a building's grid was doubled to fit max_sensors
  CulledBelowTerrain,  // warning: sensors removed below the terrain
  TerrainPair,       // one of the two terrain lists given without the other
  MalformedTerrain,  // a terrain list empty, not in triples, an index out of range or a coordinate not finite
  CountOverflow,     // a retained sensor count past 2^64 - 1
  Count,
};

struct SynthesisTextArgs {
  std::string_view building;
  double from_grid = 0, to_grid = 0;
  std::uint64_t count = 0, max_sensors = 0;
};

std::string synthesis_text(SynthesisText kind, const SynthesisTextArgs& args = {});
// The text as a plain-message refusal.
SurfgridError synthesis_refusal(SynthesisText kind);

}  // namespace om::synthesis
