#pragma once
// A rebuilt facade layout: the synthesis of every job of a surface run, kept as the flat column
// records the host reads. The render buffers read the outlines of its frames, so the record lives
// here beside the frame type; the rebuild and the export that fill it live in simprep.

#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/synthesis_output.h"

namespace om::synthesis {

// The synthesis parameters as the request gave them: the two words as written.
struct LayoutSynthParams {
  std::string mode;
  double grid_size = 0;
  double offset = 0;
  std::uint64_t max_sensors = 0;
  bool partial_cells = true;
  double min_coverage = 0.05;
  bool emit_cell_tris = false;
  std::uint32_t surfgrid_version = 0;
  std::string mesh_cleaning;
};

struct FacadeLayoutJob {
  std::string job_id;
  SynthesisBuffers buffers;
  bool has_terrain = false;  // a terrain sampler was built from the job's capture terrain
};

// Owned: nothing refers back to the request. Once made it is only read (the host shares it).
struct FacadeLayout {
  std::string layout_key;  // 64 lowercase hex digits
  std::uint32_t surfgrid_version = 0;
  std::string core_version;
  LayoutSynthParams synth_params;
  std::vector<FacadeLayoutJob> jobs;
};

}  // namespace om::synthesis
