/*
 * Collects the decoded tiles of an area run into one grid clipped to the run's polygon.
 * area_merger_core checks sizes and strategy first. Each push then maps a categorical tile's
 * labels into an id canvas, places a numeric tile's centre crop in a canvas, or holds it for the
 * directional merge. area_grid_merged builds the final canvas, and area_grid_clip_and_measure
 * blanks the cells outside the ring. AreaGridMerger shares the core between threads: pushes decode
 * outside the mutex and count themselves in flight, a finish stops new pushes and waits for those
 * in flight, and a non-allocation merge failure poisons it.
 */
#include "area_grid/area_grid_merger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include "area_grid/area_grid_canvas.h"
#include "core/finite_range.h"
#include "core/huge_pages.h"
#include "core/message.h"
#include "tiling/categorical.h"

namespace om {
namespace {

// Canvas cell counts must stay below 2^60; area_merger_core refuses anything larger.
constexpr std::uint64_t kMaxCanvasCells = std::uint64_t{1} << 60;
// Largest tile side a directional run accepts.
constexpr std::uint64_t kMaxWindTileSide = 1024;
// The refusals name both limits in their text.
static_assert(kMaxWindTileSide == 1024 && tiling::kCompactWindBlock == 928);

std::string refusal(AreaMergerErrorKind kind) { return AreaMergerError(kind).message(); }

// The smallest and largest finite cell, gathered row by row in the canvas's own type so each
// row is scanned while it is still in cache from its clip and copy. Empty when lo > hi.
class FiniteRange {
 public:
  // I16 cells count only where their validity bit is set and are compared in raw integer units,
  // divided by the divisor once in ends. F16 cells go one by one through surface_values_at. F32
  // and f64 rows use finite_min_max, whose lo and hi are taken only when it found a finite cell.
  void add_row(const SurfaceValues& canvas, std::size_t from, std::size_t n) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, I16Values>) {
            for (std::size_t i = from; i < from + n; ++i) {
              if (((c.valid[i / 8] >> (i % 8)) & 1u) == 0) continue;
              i16_lo_ = std::min<int>(i16_lo_, c.values[i]);
              i16_hi_ = std::max<int>(i16_hi_, c.values[i]);
            }
          } else if constexpr (std::is_same_v<C, F16Values>) {
            for (std::size_t i = from; i < from + n; ++i) take(surface_values_at(canvas, i));
          } else {
            const FiniteMinMax m = sizeof(c.values[0]) == 4
                                       ? finite_min_max_f32(c.values.data() + from, n)
                                       : finite_min_max_f64(c.values.data() + from, n);
            if (m.count) {
              take(m.lo);
              take(m.hi);
            }
          }
        },
        canvas);
  }

  // lo > hi when no cell was finite.
  std::pair<double, double> ends(const SurfaceValues& canvas) const {
    if (const auto* i16 = std::get_if<I16Values>(&canvas)) {
      if (i16_lo_ > i16_hi_) return {lo_, hi_};
      const double d = static_cast<double>(i16->divisor);
      return {static_cast<double>(i16_lo_) / d, static_cast<double>(i16_hi_) / d};
    }
    return {lo_, hi_};
  }

 private:
  void take(double v) {
    if (!std::isfinite(v)) return;
    lo_ = std::min(lo_, v);
    hi_ = std::max(hi_, v);
  }

  double lo_ = std::numeric_limits<double>::infinity();
  double hi_ = -std::numeric_limits<double>::infinity();
  // The i16 ends start reversed (32767 above −32768), so a canvas with no valid cell still reports
  // lo > hi.
  int i16_lo_ = 32767;
  int i16_hi_ = -32768;
};

// Row `row` of the canvas as little-endian bytes at its place in `out`.
void write_row(const SurfaceValues& canvas, std::uint64_t row, std::uint64_t width,
               std::span<std::uint8_t> out) {
  std::visit(
      [&](const auto& c) {
        using V = typename std::decay_t<decltype(c.values)>::value_type;
        // Row k starts at cell k × width in both canvas and out, so out must hold the whole canvas
        // in its value type; e.g. f32, width 100, row 3 fills bytes 1200 to 1599.
        const std::size_t at = static_cast<std::size_t>(row * width);
        std::memcpy(out.data() + at * sizeof(V), c.values.data() + at,
                    static_cast<std::size_t>(width) * sizeof(V));
      },
      canvas);
}

// Lowers `in_flight` and wakes every waiter on every path out of a push.
class InFlightGuard {
 public:
  InFlightGuard(std::mutex& m, std::condition_variable& cv, std::uint64_t& n)
      : m_(m), cv_(cv), n_(n) {}
  ~InFlightGuard() {
    // A guard settled under the lock does nothing here; otherwise the count drops under the lock
    // and waiters are woken after it is released.
    if (!armed_) return;
    {
      std::lock_guard lock(m_);
      --n_;
    }
    cv_.notify_all();
  }
  // The second locked step lowers the count itself (under the lock it already holds).
  void settle_locked() {
    // No lock is taken, because the caller holds the mutex; the caller then wakes the waiters
    // itself.
    --n_;
    armed_ = false;
  }

 private:
  std::mutex& m_;
  std::condition_variable& cv_;
  std::uint64_t& n_;
  bool armed_ = true;
};

}  // namespace

std::string AreaMergerError::message() const {
  return format_message(row_text<kAreaMergerRows>(kind_), {rows_, cols_, n_});
}

Result<AreaMergerCore, std::string> area_merger_core(std::uint64_t num_rows, std::uint64_t num_cols,
                                                     json::Value config_value, json::Value polygon,
                                                     std::string_view strategy_text,
                                                     std::optional<double> wind_direction_deg,
                                                     std::optional<std::uint64_t> block) {
  using K = AreaMergerErrorKind;
  // Checks run in this order, so the first failing one names the refusal: tiling config, strategy
  // word, wind given for directional kinds, dimensions, canvas size, directional limits, then the
  // ring.
  auto config = tiling::read_tiling_config(config_value);
  if (!config) return fail(config.error().message());
  auto kind = kGridMergeKinds.parse(strategy_text);
  if (!kind) return fail(std::move(kind).error());
  GridMergeStrategy strategy;
  strategy.kind = kind.value();
  if (strategy.kind != GridMergeKind::Default && !wind_direction_deg) {
    return fail(refusal(K::WindRequired));
  }
  // For the default kind a missing wind direction stands as 0.
  strategy.theta_deg = wind_direction_deg.value_or(0.0);
  strategy.block = block.value_or(tiling::kCompactWindBlock);
  if (num_rows == 0 || num_cols == 0) return fail(refusal(K::DimensionsNotPositive));
  const std::uint64_t s = config.value().step_cells;
  // Example: 3 × 4 tiles with step 256 give 768 × 1024 = 786432 cells; each product is checked for
  // overflow, and the total must stay below kMaxCanvasCells.
  std::uint64_t r = 0, c = 0, cells = 0;
  if (__builtin_mul_overflow(num_rows, s, &r) || __builtin_mul_overflow(num_cols, s, &c) ||
      __builtin_mul_overflow(r, c, &cells) || cells >= kMaxCanvasCells) {
    return fail(TileGridError::size_overflow().message());
  }
  if (strategy.kind != GridMergeKind::Default) {
    if (!std::isfinite(strategy.theta_deg)) return fail(refusal(K::WindNotFinite));
    if (config.value().inference_size_cells > kMaxWindTileSide) return fail(refusal(K::WindTileSide));
    if (strategy.kind == GridMergeKind::DirectionalBlend &&
        (strategy.block < 1 || strategy.block > tiling::kCompactWindBlock)) {
      return fail(refusal(K::WindBlock));
    }
  }
  auto ring = tiling::polygon_to_local_meters(polygon);
  if (!ring) return fail(refusal(K::InvalidRing));
  AreaMergerCore core;
  core.bounds = tiling::polygon_grid_bbox(polygon, num_rows, num_cols, config.value().step_m);
  core.strategy = strategy;
  core.ring = std::move(ring->points);
  core.num_rows = num_rows;
  core.num_cols = num_cols;
  core.config = config.value();
  return core;
}

namespace {

// The categorical step of a push: the run's id canvas opened (when new) and the tile's used labels
// mapped to run ids before anything of the run changes; a failed allocation while new labels are
// entered takes them out again, so it leaves the run as it was.
PushOutcome push_categorical(AreaMergerCore& core, CategoricalTile& cat, const CropPlacement& at,
                             std::size_t cells) {
  using K = AreaMergerErrorKind;
  const std::uint64_t n = at.side, s = at.step, width = at.width;
  std::optional<CategoricalState> opened;
  // A first tile opens a local id canvas filled with kMissingLabelId; it becomes the run's state
  // only further down, so a throw before then leaves the run with no tiles.
  if (std::holds_alternative<NoTilesState>(core.state)) {
    opened.emplace(CategoricalState{std::vector<std::uint16_t>(cells, kMissingLabelId), {}, {}});
  }
  CategoricalState& run = opened ? *opened : std::get<CategoricalState>(core.state);
  // Only labels some cell of the tile refers to get a run id; cell indices past the label table
  // are ignored. Example: labels {a, b, c} with cells using only a and c enter at most two new
  // ids.
  std::vector<std::uint8_t> used(cat.labels.size(), 0);
  for (const auto& k : cat.cells) {
    if (k && *k < used.size()) used[*k] = 1;
  }
  // Maps a tile label index to its run id; labels no cell uses keep kMissingLabelId.
  std::vector<std::uint16_t> to_run(cat.labels.size(), kMissingLabelId);
  const std::size_t known = run.labels.size();
  bool full = false;
  try {
    for (std::size_t k = 0; k < cat.labels.size(); ++k) {
      if (!used[k]) continue;
      const auto found = run.ids_by_label.find(cat.labels[k]);
      if (found != run.ids_by_label.end()) {
        to_run[k] = found->second;
        continue;
      }
      if (run.labels.size() >= kMaxAreaLabels) {
        full = true;
        break;
      }
      // Ids are handed out in order of entry, so id k always names run.labels[k].
      const auto id = static_cast<std::uint16_t>(run.labels.size());
      run.labels.push_back(cat.labels[k]);
      run.ids_by_label.emplace(cat.labels[k], id);
      to_run[k] = id;
    }
  } catch (...) {
    // Undoes only the labels this push entered, from the count seen before the loop.
    for (std::size_t id = known; id < run.labels.size(); ++id) run.ids_by_label.erase(run.labels[id]);
    run.labels.resize(known);
    throw;
  }
  // A full table keeps the labels this push entered before it; the refusal's text is made before
  // the run changes, after which nothing allocates.
  PushOutcome outcome;
  if (full) outcome = {PushKind::RunError, refusal(K::TooManyLabels)};
  // Committed even when the table is full, so a first push that fills it still leaves its labels
  // and an all-missing id canvas.
  if (opened) core.state = std::move(*opened);
  if (full) return outcome;
  auto& ids = std::get<CategoricalState>(core.state).ids;
  for (std::uint64_t i = 0; i < s; ++i) {
    for (std::uint64_t j = 0; j < s; ++j) {
      // Only the S × S centre is written, from tile cell (margin + i) × N + margin + j. A missing
      // cell or an index outside to_run writes kMissingLabelId, so a later crop replaces an
      // earlier one whole.
      const auto& k = cat.cells[(at.margin + i) * n + at.margin + j];
      ids[(at.row0 + i) * width + at.col0 + j] = k && *k < to_run.size() ? to_run[*k] : kMissingLabelId;
    }
  }
  return {};
}

// The numeric step of a push: the tile held (directional runs) or its crop placed in the canvas,
// which is opened or widened first; a failed allocation changes nothing.
PushOutcome push_numeric(AreaMergerCore& core, std::uint64_t row, std::uint64_t col,
                         AreaTile& tile, const CropPlacement& at, std::size_t cells) {
  // Directional runs keep each tile whole for area_directional_merge; nothing is placed until the
  // grid is built.
  if (core.strategy.kind != GridMergeKind::Default) {
    if (std::holds_alternative<NoTilesState>(core.state)) {
      // Filled as a local state, so the run stays without tiles if holding the first tile throws.
      HeldState held;
      hold_tile(held.tiles, HeldTile{row, col, std::move(tile)});
      core.state = std::move(held);
    } else {
      hold_tile(std::get<HeldState>(core.state).tiles, HeldTile{row, col, std::move(tile)});
    }
    return {};
  }
  if (std::holds_alternative<NoTilesState>(core.state)) {
    // The first tile sets the canvas kind and, for i16, its divisor; other kinds open with divisor
    // 1.
    const std::uint32_t divisor =
        std::holds_alternative<I16Values>(tile) ? std::get<I16Values>(tile).divisor : 1;
    SurfaceValues opened = missing_canvas(tile.index(), divisor, cells);
    core.state = CanvasState{std::move(opened)};
  }
  SurfaceValues& canvas = std::get<CanvasState>(core.state).canvas;
  // The wider canvas is made beside the old one, which stays as it was if that fails.
  if (!tile_fits_canvas(canvas, tile)) widen_canvas_to_f64(canvas);
  place_crop(canvas, tile, at);
  return {};
}

}  // namespace

PushOutcome area_grid_merger_push(AreaMergerCore& core, std::uint64_t row, std::uint64_t col,
                                  AreaTile tile, std::uint64_t rows, std::uint64_t cols) {
  const std::uint64_t n = core.config.inference_size_cells;
  const std::uint64_t s = core.config.step_cells;
  using K = AreaMergerErrorKind;
  // These checks come before any state is touched. A cell outside the grid fails the run, a tile
  // of the wrong shape is only unusable, and an empty tile is accepted without opening a canvas.
  if (row >= core.num_rows || col >= core.num_cols) {
    return {PushKind::RunError,
            TileGridError::outside_grid(row, col, core.num_rows, core.num_cols).message()};
  }
  if (rows != n || cols != n) {
    return {PushKind::Unusable, AreaMergerError::tile_shape(rows, cols, n).message()};
  }
  if (std::holds_alternative<EmptyTile>(tile)) return {};
  const std::uint64_t width = core.num_cols * s;
  const std::size_t cells = static_cast<std::size_t>(core.num_rows * s * width);
  // Example: N = 512, S = 256 gives margin 128, so tile (row, col) puts its rows and columns
  // 128–383 at canvas origin (row × 256, col × 256).
  const CropPlacement at{n, (n - s) / 2, s, row * s, col * s, width};
  const bool directional = core.strategy.kind != GridMergeKind::Default;

  if (auto* cat = std::get_if<CategoricalTile>(&tile)) {
    // Categorical tiles are refused in directional runs and in runs already holding numeric tiles;
    // numeric tiles are refused once the run is categorical.
    if (directional) return {PushKind::RunError, refusal(K::DirectionalNeedsNumeric)};
    if (std::holds_alternative<CanvasState>(core.state) ||
        std::holds_alternative<HeldState>(core.state)) {
      return {PushKind::RunError, refusal(K::MixedKinds)};
    }
    try {
      return push_categorical(core, *cat, at, cells);
    } catch (const std::bad_alloc&) {
      return {PushKind::OutOfMemory, {}};
    } catch (const std::length_error&) {
      return {PushKind::OutOfMemory, {}};
    }
  }
  if (std::holds_alternative<CategoricalState>(core.state)) {
    return {PushKind::RunError, refusal(K::MixedKinds)};
  }
  try {
    return push_numeric(core, row, col, tile, at, cells);
  } catch (const std::bad_alloc&) {
    return {PushKind::OutOfMemory, {}};
  } catch (const std::length_error&) {
    return {PushKind::OutOfMemory, {}};
  }
}

Result<AreaGridMerged, TileGridError> area_grid_merged(AreaMergerCore& core) {
  const std::uint64_t s = core.config.step_cells;
  AreaGridMerged merged;
  AreaGridResult& out = merged.result;
  out.rows = core.num_rows * s;
  out.cols = core.num_cols * s;
  out.bounds = core.bounds;
  const std::size_t cells = static_cast<std::size_t>(out.rows * out.cols);
  // Everything that allocates comes before the core gives anything up.
  try {
    if (std::holds_alternative<NoTilesState>(core.state)) {
      // A run that got no usable tile yields an all-missing f32 canvas of the full size.
      out.canvas = missing_canvas(1, 1, cells);
    } else if (auto* c = std::get_if<CanvasState>(&core.state)) {
      out.canvas = std::move(c->canvas);
    } else if (auto* h = std::get_if<HeldState>(&core.state)) {
      // The merge only reads the held tiles; they are dropped after it succeeds, so a failed merge
      // can be tried again with them.
      const AreaRunContext run{core.config.inference_size_cells, s, core.num_rows, core.num_cols, 2};
      auto canvas = area_directional_merge(h->tiles, run, core.strategy);
      if (!canvas) return fail(std::move(canvas).error());
      h->tiles = {};
      out.canvas = std::move(canvas.value());
    } else {
      auto& cat = std::get<CategoricalState>(core.state);
      std::vector<std::string_view> views(cat.labels.begin(), cat.labels.end());
      // ordinal[id] is the category map's index for run label id, or NaN where the map does not
      // find it; the legend is the map's own label list.
      const tiling::CategoryMap map = tiling::build_category_map(std::move(views));
      std::vector<float> ordinal(cat.labels.size(), std::numeric_limits<float>::quiet_NaN());
      for (std::size_t id = 0; id < cat.labels.size(); ++id) {
        if (const auto k = map.find(cat.labels[id])) ordinal[id] = static_cast<float>(*k);
      }
      std::vector<std::string> legend = map.labels();
      F32Values f{filled_on_huge_pages(cells, 0.0f)};
      for (std::size_t i = 0; i < cells; ++i) {
        const std::uint16_t id = cat.ids[i];
        // Ids at or past the label count become NaN.
        f.values[i] = id < ordinal.size() ? ordinal[id] : std::numeric_limits<float>::quiet_NaN();
      }
      // The id canvas is released only once the f32 canvas is built.
      cat.ids = {};
      out.canvas = std::move(f);
      out.legend = std::move(legend);
    }
  } catch (const std::bad_alloc&) {
    return fail(TileGridError::allocation_failed());
  } catch (const std::length_error&) {
    return fail(TileGridError::allocation_failed());
  }
  merged.ring = std::move(core.ring);
  merged.cell_size_m = core.config.cell_size_m;
  return merged;
}

void area_grid_clip_and_measure(AreaGridMerged& merged, CanvasBytes out) {
  AreaGridResult& r = merged.result;
  FiniteRange range;
  // Categorical grids, which carry a legend, get no min and max.
  const bool measure = !r.legend;
  // Rows are clipped in ascending order: once the clip reaches row k, every row before it is final.
  std::uint64_t settled = 0;
  // Settles every row before `row`: copies it to out when out has room and adds it to the range. A
  // row settles only after the clip has passed it, so it is written and measured after its spans
  // are blanked. A row with no span settles when a later row or the end is reached.
  const auto settle_until = [&](std::uint64_t row) {
    for (; settled < row; ++settled) {
      if (!out.values.empty()) write_row(r.canvas, settled, r.cols, out.values);
      if (measure) range.add_row(r.canvas, static_cast<std::size_t>(settled * r.cols), r.cols);
    }
  };
  if (r.rows > 0 && r.cols > 0) {
    const tiling::ClipGrid grid{r.rows, r.cols, 0.0, 0.0, merged.cell_size_m};
    // Several spans in one row call settle_until with the same row; only the first call settles
    // anything.
    tiling::clip_runs(grid, merged.ring, [&](std::uint64_t row, std::uint64_t c0, std::uint64_t c1) {
      settle_until(row);
      blank_canvas_span(r.cols, r.canvas, row, c0, c1);
    });
    // Rows after the last clipped one are settled here.
    settle_until(r.rows);
  }
  if (measure) {
    const auto [lo, hi] = range.ends(r.canvas);
    if (lo <= hi) {
      // Adding 0.0 turns a −0.0 end into +0.0.
      r.min_legend = lo + 0.0;
      r.max_legend = hi + 0.0;
    }
  }
  if (out.values.empty()) return;
  if (const auto* c = std::get_if<I16Values>(&r.canvas)) {
    // Validity bits are copied whole after every span is blanked, so out.valid includes the
    // blanked cells; the copy stops at the shorter buffer.
    std::memcpy(out.valid.data(), c->valid.data(), std::min(out.valid.size(), c->valid.size()));
  }
}

Result<AreaGridResult, TileGridError> area_grid_merger_finish(AreaMergerCore core) {
  auto merged = area_grid_merged(core);
  if (!merged) return fail(std::move(merged).error());
  area_grid_clip_and_measure(merged.value());
  return std::move(merged.value().result);
}

PushOutcome AreaGridMerger::push(std::uint64_t row, std::uint64_t col,
                                 std::span<const std::uint8_t> archive) {
  Fault fault = Fault::None;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return {PushKind::RunError, std::string(kMergerPoisoned)};
    if (finishing_) return {PushKind::RunError, std::string(kMergerFinished)};
    // Counted in flight before the lock is released, so a finish that starts now waits for this
    // push.
    ++in_flight_;
    // An injected fault fires on one push only: taking it clears it.
    fault = std::exchange(next_fault_, Fault::None);
  }
  // From here every way out of push lowers in_flight_ exactly once, an exception from decoding
  // included.
  InFlightGuard guard(mutex_, idle_, in_flight_);
  std::optional<Result<DecodedAreaTile, std::string>> decoded;
  try {
    if (fault == Fault::Decode) throw std::logic_error("internal error: injected fault");
    if (fault == Fault::DecodeAllocation) throw std::bad_alloc();
    // Decoding runs without the mutex, so pushes decode side by side; only bad_alloc is caught
    // here, and any other exception leaves push without poisoning the merger.
    decoded.emplace(decode_area_tile(archive));
  } catch (const std::bad_alloc&) {
    return {PushKind::OutOfMemory, {}};
  }

  PushOutcome outcome;
  {
    std::unique_lock lock(mutex_);
    // A merger poisoned while this push decoded refuses it; the count is lowered and waiters are
    // woken before returning.
    if (poisoned_) {
      guard.settle_locked();
      lock.unlock();
      idle_.notify_all();
      return {PushKind::RunError, std::string(kMergerPoisoned)};
    }
    // The count drops before the merge, but a waiting finish cannot go on until this lock is
    // released after it.
    guard.settle_locked();
    try {
      if (fault == Fault::Merge) throw std::logic_error("internal error: injected fault");
      if (fault == Fault::MergeAllocation) throw std::bad_alloc();
      // A tile that failed to decode is unusable, not a run error.
      if (!*decoded) {
        outcome = {PushKind::Unusable, std::move(*decoded).error()};
      } else if (!core_) {
        outcome = {PushKind::RunError, std::string(kMergerFinished)};
      } else {
        DecodedAreaTile& d = decoded->value();
        outcome = area_grid_merger_push(*core_, row, col, std::move(d.tile), d.rows, d.cols);
      }
    } catch (const std::bad_alloc&) {
      // Nothing of the run changed (area_grid_merger_push allocates before it changes anything):
      // a failed allocation is no fault of the run's state, so the merger is not poisoned.
      outcome = {PushKind::OutOfMemory, {}};
    } catch (...) {
      // Any other failure poisons the merger, so later pushes and finishes are refused; waiters
      // are woken to see it before the exception goes on.
      poisoned_ = true;
      lock.unlock();
      idle_.notify_all();
      throw;
    }
  }
  idle_.notify_all();
  return outcome;
}

std::optional<std::string_view> AreaGridMerger::await_finish(std::unique_lock<std::mutex>& lock) {
  if (poisoned_) return kMergerPoisoned;
  // A finish that failed on allocation left its core or grid here: a later finish takes it.
  if (finishing_ && !core_ && !merged_) return kMergerFinished;
  // From here new pushes are refused; pushes already in flight are awaited.
  finishing_ = true;
  while (in_flight_ > 0) {
    // The wait releases the mutex, so in-flight pushes can merge and another finish may take the
    // core meanwhile, which the check after the loop catches.
    idle_.wait(lock);
    if (poisoned_) return kMergerPoisoned;
  }
  if (!core_ && !merged_) return kMergerFinished;
  return std::nullopt;
}

Result<AreaMergerCore, std::string> AreaGridMerger::take_core() {
  std::unique_lock lock(mutex_);
  if (const auto refused = await_finish(lock)) return fail(std::string(*refused));
  // A grid kept by keep_merged is not a core, so take_core refuses it as finished.
  if (!core_) return fail(std::string(kMergerFinished));
  AreaMergerCore core = std::move(*core_);
  core_.reset();
  return core;
}

Result<AreaGridMerged, FinishRefusal> AreaGridMerger::finish_merge() {
  AreaMergerCore core;
  {
    std::unique_lock lock(mutex_);
    if (const auto refused = await_finish(lock)) return fail(FinishRefusal{std::string(*refused)});
    // A grid kept after an earlier finish is handed back as it is, without merging again.
    if (merged_) {
      // Built as the returned value itself: of a moved-from local grid, gcc 14 takes the
      // destructor for one that may free a canvas never built (-Wmaybe-uninitialized).
      Result<AreaGridMerged, FinishRefusal> merged = std::move(*merged_);
      merged_.reset();
      return merged;
    }
    core = std::move(*core_);
    core_.reset();
  }
  // The merge runs outside the mutex; until the core is put back, another finish sees neither core
  // nor grid and is refused as finished.
  auto merged = area_grid_merged(core);
  if (merged) return std::move(merged).value();
  // The core is as it was: it goes back for the next finish.
  const bool out_of_memory = merged.error().kind() == TileGridErrorKind::AllocationFailed;
  {
    std::lock_guard lock(mutex_);
    core_ = std::move(core);
  }
  return fail(FinishRefusal{merged.error().message(), out_of_memory});
}

void AreaGridMerger::keep_merged(AreaGridMerged merged) {
  std::lock_guard lock(mutex_);
  // The next finish_merge returns this grid instead of merging.
  merged_ = std::move(merged);
}

}  // namespace om
