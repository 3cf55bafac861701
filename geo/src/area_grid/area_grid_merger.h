#pragma once
// The incremental merge of one area run's grid tiles. Pushes decode outside the lock, in
// parallel, then place their crop (default runs), hold their tile (directional runs) or map
// their labels (categorical runs) under the lock; `take_core` ends the run and waits for the
// pushes already past their first step.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "area_grid/area_grid_blend.h"
#include "area_grid/area_grid_tile.h"
#include "area_grid/area_merger_error.h"
#include "core/result.h"
#include "json/json_document.h"
#include "surface_values/surface_values.h"
#include "tiling/clip.h"
#include "tiling/tile_grid_error.h"
#include "tiling/tiling_config.h"

namespace om {

inline constexpr std::uint16_t kMissingLabelId = 0xFFFF;
inline constexpr std::size_t kMaxAreaLabels = 65535;

struct NoTilesState {};
struct CanvasState {
  SurfaceValues canvas;
};
struct HeldState {
  std::vector<HeldTile> tiles;
};
struct CategoricalState {
  std::vector<std::uint16_t> ids;  // R × C, kMissingLabelId for a missing cell
  std::vector<std::string> labels;  // position = id, first-seen order
  std::unordered_map<std::string, std::uint16_t> ids_by_label;
};
using AreaMergerState = std::variant<NoTilesState, CanvasState, HeldState, CategoricalState>;

struct AreaMergerCore {
  std::optional<tiling::GeoBounds> bounds;
  GridMergeStrategy strategy;
  std::vector<tiling::MetrePoint> ring;
  AreaMergerState state;
  std::uint64_t num_rows = 0;
  std::uint64_t num_cols = 0;
  tiling::TilingConfig config{};
};

// The checks of construction after the documents are read, in order; the refusal is the text
// the host sees (a ValueError).
Result<AreaMergerCore, std::string> area_merger_core(std::uint64_t num_rows, std::uint64_t num_cols,
                                                     json::Value config, json::Value polygon,
                                                     std::string_view strategy,
                                                     std::optional<double> wind_direction_deg,
                                                     std::optional<std::uint64_t> block);

// OutOfMemory: an allocation failed (the canvas opened or widened, a tile decoded or held); the
// run is as it was and may go on, so the host may push again or finish once memory allows.
enum class PushKind : std::uint8_t { Merged, Unusable, RunError, OutOfMemory };
struct PushOutcome {
  PushKind kind = PushKind::Merged;
  std::string text;  // the reason (Unusable) or the refusal (RunError); empty otherwise
};

// One decoded tile into the run; a run error leaves the state as it was, apart from labels a
// categorical push added before it found the label table full. Every allocation comes before the
// state changes, so a failed one (OutOfMemory) leaves the state exactly as it was.
PushOutcome area_grid_merger_push(AreaMergerCore& core, std::uint64_t row, std::uint64_t col,
                                  AreaTile tile, std::uint64_t rows, std::uint64_t cols);

// The run's grid after the merge and the clip.
struct AreaGridResult {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::optional<tiling::GeoBounds> bounds;
  std::optional<double> min_legend;
  std::optional<double> max_legend;
  std::optional<std::vector<std::string>> legend;
  SurfaceValues canvas;
};

// The merged grid with what its clip still needs.
struct AreaGridMerged {
  AreaGridResult result;  // canvas merged, not yet clipped; no value range yet
  std::vector<tiling::MetrePoint> ring;
  double cell_size_m = 0.0;
};

// The canvas of the core's state and the legend of a categorical run. On success the core is
// spent; a refusal (a canvas that cannot be allocated: "grid allocation failed", or a directional
// merge's own) leaves it as it was, so the merge can be tried again.
Result<AreaGridMerged, TileGridError> area_grid_merged(AreaMergerCore& core);

// Where each row goes once clipped: the canvas's cells as little-endian bytes and, for an i16
// canvas, its validity bitmap. Empty spans write nothing.
struct CanvasBytes {
  std::span<std::uint8_t> values;
  std::span<std::uint8_t> valid;
};

// Clips the canvas to the ring and measures the value range of a numeric run in one pass over
// its rows. With `out` (sized for the canvas) each row is written there as soon as it is clipped.
// The clipped canvas stays whole: a caller whose result cannot be built gives it back
// (keep_merged), and clipping it again changes nothing.
void area_grid_clip_and_measure(AreaGridMerged& merged, CanvasBytes out = {});

// Both steps, the canvas kept.
Result<AreaGridResult, TileGridError> area_grid_merger_finish(AreaMergerCore core);

// A refusal of finish: the text, and whether it was a failed allocation (the run then stays in
// the merger and finish may be called again).
struct FinishRefusal {
  std::string text;
  bool out_of_memory = false;
};

// The shared object behind the host class. Thread-safe; neither call may be made while the
// caller holds a lock this object could wait on.
class AreaGridMerger {
 public:
  explicit AreaGridMerger(AreaMergerCore core) : core_(std::move(core)) {}

  // Decodes and merges one archive (borrowed for the call).
  PushOutcome push(std::uint64_t row, std::uint64_t col, std::span<const std::uint8_t> archive);
  // Ends the run: waits for pushes in flight, then hands the core over.
  Result<AreaMergerCore, std::string> take_core();

  // Ends the run and merges its grid (without the lock). Pushes are refused from the first call
  // on; a failed allocation gives the core back to the merger, so finish may be called again.
  // A grid handed back with keep_merged is returned as it is.
  Result<AreaGridMerged, FinishRefusal> finish_merge();
  // Takes back a merged grid whose result could not be allocated, for the next finish_merge.
  void keep_merged(AreaGridMerged merged);

  // Test hook: the next push throws, after its first locked step (before it decodes) or inside
  // its second (while it merges): an internal fault (Decode, Merge) or a failed allocation
  // (DecodeAllocation, MergeAllocation).
  enum class Fault : std::uint8_t { None, Decode, Merge, DecodeAllocation, MergeAllocation };
  void inject_fault(Fault at) {
    std::lock_guard lock(mutex_);
    next_fault_ = at;
  }

 private:
  // Under the lock: marks the run finishing and waits for the pushes in flight. The refusal, or
  // nothing when there is a core or a merged grid to finish.
  std::optional<std::string_view> await_finish(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<AreaMergerCore> core_;
  std::optional<AreaGridMerged> merged_;  // a finish's grid whose result could not be allocated
  std::uint64_t in_flight_ = 0;
  bool finishing_ = false;
  bool poisoned_ = false;
  Fault next_fault_ = Fault::None;
};

}  // namespace om
