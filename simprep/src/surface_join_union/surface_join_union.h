#pragma once
// The surface join core: the decoded results of every job of one surface run turned into one
// column set in canonical job order, with rebased cell offsets, the value column kept in its wire
// dtype where the jobs agree, aggregates, legends and sensor counts merged, and each job's
// rebuilt layout attached through the capture stream. It refuses a set of jobs that cannot form
// one result; it never releases a capture (the caller does, once its own result is built).
//
//   auto join = surface_join::join_surface_results(std::move(jobs), captures, sink, emit_cell_tris);

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_store/capture_source.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_join/surface_join.h"

namespace om::surface_join {

Result<SurfaceJoin, SurfaceMergeError> join_surface_results(std::vector<JoinJob> jobs,
                                                            capture::CaptureSource& captures, PositionsSink& sink,
                                                            bool emit_cell_tris);

// A job's surfaces with keys besides the header keys: (surface index in the job, compact JSON
// object of the other keys in document order).
Result<std::vector<std::pair<std::uint32_t, std::string>>, SurfaceMergeError> read_job_surfaces(const JoinJob& job);

// True for the ten keys every surface object carries as columns.
bool surface_header_field(std::string_view key);

// `count` as u32, or the "<merge>" refusal naming `what`.
Result<std::uint32_t, SurfaceMergeError> merged_u32(std::uint64_t count, std::string_view what);

// The id text's byte count as u32, or the "<merge>" refusal naming "id bytes".
Result<std::uint32_t, SurfaceMergeError> merged_id_bytes(std::uint64_t bytes);

// A positions sink that keeps nothing.
class DiscardPositions final : public PositionsSink {
 public:
  void positions(std::uint64_t, std::span<const float>) override {}
};

}  // namespace om::surface_join
