#pragma once
// The capture stream of a surface join: which jobs can have their layout rebuilt, the grouping of
// those jobs by echoed synthesis parameters, the store's cache, one synthesis per distinct
// capture of a group (in parallel under a memory budget), the fit of every job, and the joined
// outline and cell-triangle table in canonical job order. It never releases a capture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/capture_synthesis.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_join/surface_join.h"
#include "surface_join_order/surface_join_order.h"

namespace om::surface_join {

Result<CaptureStreamOutput, SurfaceMergeError> stream_job_captures(std::span<const JoinJob> jobs,
                                                                   std::span<const JobRoot> roots,
                                                                   JobOrderSource& source, PositionsSink& sink,
                                                                   std::vector<JoinFallback>& fallbacks,
                                                                   bool emit_cell_tris);

// The memory the scheduler counts for one answer.
std::uint64_t capture_answer_size(const capture::CaptureAnswer& answer);

// Synthesizes captures start..end-1 in order, handing each answer to `deliver`, which answers true
// to stop.
using CaptureRun = std::function<void(std::size_t start, std::size_t end,
                                      const std::function<bool(std::size_t, capture::CaptureAnswer)>& deliver)>;

// The parallel path of a group: `views` holds one capture per representative; every answer is
// handed to `apply` on the calling thread in index order. `threads` is the pool's thread count.
void schedule_captures(std::span<const std::string_view> views, std::uint64_t threads, const CaptureRun& run,
                       const std::function<void(std::size_t, capture::CaptureAnswer)>& apply);

// The scheduler's fixed numbers.
inline constexpr std::uint64_t kPairedCaptureBytes = 4194304;  // two captures travel together up to this
inline constexpr std::uint64_t kBudgetPerThread = 25165824;
inline constexpr std::uint64_t kInitialLayoutFactor = 12;

}  // namespace om::surface_join
