#pragma once
// One job of an export: its record written from a held job (frames on the worker pool from 64 per
// job), and read back with every count bounded and every large list charged to the budget.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "facade_layout/facade_layout_export_io.h"
#include "synthesis/facade_layout.h"

namespace om::facade_layout {

// From this many frames on, a job's frames are encoded on the worker pool.
inline constexpr std::size_t kParallelFrames = 64;

Status<std::string> encode_export_job(const synthesis::FacadeLayoutJob& job, double offset, ByteSink& out);

Result<synthesis::FacadeLayoutJob, std::string> decode_export_job(PayloadCursor& cursor, double offset,
                                                                  DecodeBudget& budget);

}  // namespace om::facade_layout
