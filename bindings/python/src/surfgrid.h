#pragma once
// The host objects of a finished synthesis, shared by every wrapper that hands one out.

#include <Python.h>

#include <vector>

#include "boundary/handle.h"
#include "synthesis/synthesis_output.h"

namespace om::py {

// The JSON text as a str, or the buffer record as the dict of columns (consumed). Raises the
// kernel's ValueError for compact cells asked of the JSON text.
Ref surfgrid_buffers_dict(synthesis::SurfgridOutput output, bool report_culled, bool compact_cells);

// One dict per frame, in frame order (consumed).
std::vector<Ref> frames_to_py(std::vector<synthesis::SurfaceFrame> frames, bool compact_cells);

}  // namespace om::py
