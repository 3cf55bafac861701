#pragma once
// A surface run's archives joined: every archive inflated and read (in parallel with two or
// more, the inflated bytes of the archives read at once kept under `decode_budget`), the first
// failure in argument order reported, each job's capture taken from the store, and the join run.
// The jobs are not released here: the caller releases them (release_joined_jobs) only once it
// has built its own result, so a failure after the join still leaves the store's jobs where
// they were.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture_store/capture_store.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_join/surface_join.h"

namespace om::surface_join {

struct SurfaceJoinRunError {
  enum class Kind : std::uint8_t { Lengths, Read, NotSurface, Merge, Count };
  Kind kind;
  std::string text;  // Read, Merge: the finished text; NotSurface: the entry id

  std::string message() const;
};

// The inflated bytes the archives of one join may hold at once. An archive that alone needs more
// still decodes, so a join holds at most this plus one archive's own bytes, whatever the number
// of workers.
inline constexpr std::uint64_t kJoinDecodeBudget = std::uint64_t{1} << 30;

struct SurfaceJoinInputs {
  std::span<const std::span<const std::uint8_t>> archives;
  std::span<const std::string> entry_ids;
  std::span<const double> anchors;                        // x, y per job
  // None: no job has an id. Given, one entry per job: an empty list is refused like any other
  // list of the wrong length.
  std::optional<std::span<const std::optional<std::string>>> job_ids;
  surface_archive::SurfaceReadLimits limits;
  std::shared_ptr<capture::CaptureStoreState> store;  // null: no store
  bool emit_cell_tris = false;
  std::uint64_t decode_budget = kJoinDecodeBudget;
};

struct SurfaceJoinRun {
  SurfaceJoin join;
  std::vector<std::vector<float>> positions;  // per canonical job
  // The store's jobs this join consumed: (job id, the content key it was taken under).
  std::vector<std::pair<std::string, capture::ContentKey>> consumed;
  // What the decode held over all archives: each one's inflated bytes, or its own size where it
  // was read in place; the columns read from it are of that order too.
  std::uint64_t decoded_bytes = 0;
  // The most inflated bytes the decode held at once (what its budget saw).
  std::uint64_t decode_peak = 0;
};

// Throws std::bad_alloc when memory runs out; nothing of the store has changed then.
Result<SurfaceJoinRun, SurfaceJoinRunError> run_surface_join(const SurfaceJoinInputs& in);

// When set, every archive's decode fails as if its inflated buffer could not be allocated. Only
// the test hooks set it (on their own copy of the kernel): it shows a failed allocation on a
// worker reaching the host as MemoryError, with the store's jobs kept.
extern std::atomic<bool> join_decode_allocation_fails_for_tests;

// Forgets each consumed job while its id still maps to the key it was joined with.
void release_joined_jobs(capture::CaptureStoreState& store,
                         const std::vector<std::pair<std::string, capture::ContentKey>>& consumed);

// A columns blob (or any surface result, read in place and never inflated) joined as a run of
// one job without captures, with the layout key its root carries; aggregates that are only empty
// groups are dropped. The refusal is the text the host raises.
struct ColumnsBlobRead {
  SurfaceJoin join;
  std::optional<std::string> layout_key;
  // Set when the value column was left in `data` (a frame read with `values_in_place`): the
  // join's values are then an empty column, and the host writes this one into its own bytes.
  std::optional<surface_archive::FrameValueColumn> values_in_frame;
};
Result<ColumnsBlobRead, std::string> join_columns_blob(std::span<const std::uint8_t> data,
                                                       bool values_in_place = false);

// The fallback reasons without "already_present", sorted by bytes, each once.
std::vector<std::string> fallback_reasons(const std::vector<JoinFallback>& fallbacks);

// The extras as one compact object: a member per entry, named by its row in decimal, list order.
std::string extras_json(const std::vector<SurfaceExtra>& extras);

}  // namespace om::surface_join
