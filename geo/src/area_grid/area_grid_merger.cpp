#include "area_grid/area_grid_merger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <stdexcept>

#include "area_grid/area_grid_canvas.h"
#include "core/message.h"
#include "tiling/categorical.h"

namespace om {
namespace {

constexpr std::uint64_t kMaxCanvasCells = std::uint64_t{1} << 60;
constexpr std::uint64_t kMaxWindTileSide = 1024;
constexpr std::uint64_t kMaxWindBlock = 928;

std::string text_of(std::string_view s) { return std::string(s); }

// The smallest and largest finite cell (lo > hi when there is none), read in the canvas's own
// type so the scan stays a tight loop over one array.
std::pair<double, double> finite_range(const SurfaceValues& canvas) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  if (const auto* i16 = std::get_if<I16Values>(&canvas)) {
    int a = 32767, b = -32768;
    for (std::size_t i = 0; i < i16->values.size(); ++i) {
      if (((i16->valid[i / 8] >> (i % 8)) & 1u) == 0) continue;
      a = std::min<int>(a, i16->values[i]);
      b = std::max<int>(b, i16->values[i]);
    }
    if (a > b) return {lo, hi};
    const double d = static_cast<double>(i16->divisor);
    return {static_cast<double>(a) / d, static_cast<double>(b) / d};
  }
  if (const auto* f16 = std::get_if<F16Values>(&canvas)) {
    for (std::size_t i = 0; i < f16->values.size(); ++i) {
      const double v = surface_values_at(canvas, i);
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return {lo, hi};
  }
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, F32Values> || std::is_same_v<C, F64Values>) {
          using V = typename decltype(c.values)::value_type;
          V a = std::numeric_limits<V>::infinity();
          V b = -a;
          for (const V v : c.values) {
            if (!std::isfinite(v)) continue;
            a = std::min(a, v);
            b = std::max(b, v);
          }
          lo = static_cast<double>(a);
          hi = static_cast<double>(b);
        }
      },
      canvas);
  return {lo, hi};
}

// Lowers `in_flight` and wakes every waiter on every path out of a push.
class InFlightGuard {
 public:
  InFlightGuard(std::mutex& m, std::condition_variable& cv, std::uint64_t& n)
      : m_(m), cv_(cv), n_(n) {}
  ~InFlightGuard() {
    if (!armed_) return;
    {
      std::lock_guard lock(m_);
      --n_;
    }
    cv_.notify_all();
  }
  // The second locked step lowers the count itself (under the lock it already holds).
  void settle_locked() {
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

Result<AreaMergerCore, std::string> area_merger_core(std::uint64_t num_rows, std::uint64_t num_cols,
                                                     json::Value config_value, json::Value polygon,
                                                     std::string_view strategy_text,
                                                     std::optional<double> wind_direction_deg,
                                                     std::optional<std::uint64_t> block) {
  auto config = tiling::read_tiling_config(config_value);
  if (!config) return fail(config.error().message());
  GridMergeStrategy strategy;
  if (strategy_text == "default") {
    strategy.kind = GridMergeKind::Default;
  } else if (strategy_text == "directional" || strategy_text == "directional_blend") {
    strategy.kind = strategy_text == "directional" ? GridMergeKind::Directional
                                                   : GridMergeKind::DirectionalBlend;
    if (!wind_direction_deg) return fail(text_of("wind_direction_deg is required"));
  } else {
    return fail("unknown grid merge strategy " + quote_text(strategy_text));
  }
  strategy.theta_deg = wind_direction_deg.value_or(0.0);
  strategy.block = block.value_or(kMaxWindBlock);
  if (num_rows == 0 || num_cols == 0) return fail(text_of("tile grid dimensions must be positive"));
  const std::uint64_t s = config.value().step_cells;
  std::uint64_t r = 0, c = 0, cells = 0;
  if (__builtin_mul_overflow(num_rows, s, &r) || __builtin_mul_overflow(num_cols, s, &c) ||
      __builtin_mul_overflow(r, c, &cells) || cells >= kMaxCanvasCells) {
    return fail(text_of("grid allocation size overflows"));
  }
  if (strategy.kind != GridMergeKind::Default) {
    if (!std::isfinite(strategy.theta_deg)) return fail(text_of("wind direction must be finite"));
    if (config.value().inference_size_cells > kMaxWindTileSide) {
      return fail(text_of("compact wind tile side must not exceed 1024"));
    }
    if (strategy.kind == GridMergeKind::DirectionalBlend &&
        (strategy.block < 1 || strategy.block > kMaxWindBlock)) {
      return fail(text_of("compact wind block must be from 1 through 928"));
    }
  }
  auto ring = tiling::polygon_to_local_meters(polygon);
  if (!ring) return fail(text_of("invalid polygon exterior ring"));
  AreaMergerCore core;
  core.bounds = tiling::polygon_grid_bbox(polygon, num_rows, num_cols, config.value().step_m);
  core.strategy = strategy;
  core.ring = std::move(ring->points);
  core.num_rows = num_rows;
  core.num_cols = num_cols;
  core.config = config.value();
  return core;
}

PushOutcome area_grid_merger_push(AreaMergerCore& core, std::uint64_t row, std::uint64_t col,
                                  AreaTile tile, std::uint64_t rows, std::uint64_t cols) {
  const std::uint64_t n = core.config.inference_size_cells;
  const std::uint64_t s = core.config.step_cells;
  if (row >= core.num_rows || col >= core.num_cols) {
    return {PushKind::RunError,
            format_message("tile ({0}, {1}) is outside the {2}x{3} tile grid",
                           {row, col, core.num_rows, core.num_cols})};
  }
  if (rows != n || cols != n) {
    return {PushKind::Unusable,
            format_message("tile grid shape {0}x{1} is not ({2}, {3})", {rows, cols, n, n})};
  }
  if (std::holds_alternative<EmptyTile>(tile)) return {};
  const std::uint64_t width = core.num_cols * s;
  const std::size_t cells = static_cast<std::size_t>(core.num_rows * s * width);
  const CropPlacement at{n, (n - s) / 2, s, row * s, col * s, width};
  const bool directional = core.strategy.kind != GridMergeKind::Default;

  if (auto* cat = std::get_if<CategoricalTile>(&tile)) {
    if (directional) return {PushKind::RunError, "directional strategies need numeric tiles"};
    if (std::holds_alternative<CanvasState>(core.state) ||
        std::holds_alternative<HeldState>(core.state)) {
      return {PushKind::RunError, "area results mix numeric and categorical grids"};
    }
    if (std::holds_alternative<NoTilesState>(core.state)) {
      core.state = CategoricalState{std::vector<std::uint16_t>(cells, kMissingLabelId), {}, {}};
    }
    auto& run = std::get<CategoricalState>(core.state);
    std::vector<std::uint8_t> used(cat->labels.size(), 0);
    for (const auto& k : cat->cells) {
      if (k && *k < used.size()) used[*k] = 1;
    }
    std::vector<std::uint16_t> to_run(cat->labels.size(), kMissingLabelId);
    for (std::size_t k = 0; k < cat->labels.size(); ++k) {
      if (!used[k]) continue;
      const auto found = run.ids_by_label.find(cat->labels[k]);
      if (found != run.ids_by_label.end()) {
        to_run[k] = found->second;
        continue;
      }
      if (run.labels.size() >= kMaxAreaLabels) {
        return {PushKind::RunError, "an area holds more than 65535 class labels"};
      }
      const auto id = static_cast<std::uint16_t>(run.labels.size());
      run.labels.push_back(cat->labels[k]);
      run.ids_by_label.emplace(cat->labels[k], id);
      to_run[k] = id;
    }
    for (std::uint64_t i = 0; i < s; ++i) {
      for (std::uint64_t j = 0; j < s; ++j) {
        const auto& k = cat->cells[(at.margin + i) * n + at.margin + j];
        run.ids[(at.row0 + i) * width + at.col0 + j] =
            k && *k < to_run.size() ? to_run[*k] : kMissingLabelId;
      }
    }
    return {};
  }

  if (std::holds_alternative<CategoricalState>(core.state)) {
    return {PushKind::RunError, "area results mix numeric and categorical grids"};
  }
  if (directional) {
    if (std::holds_alternative<NoTilesState>(core.state)) core.state = HeldState{};
    hold_tile(std::get<HeldState>(core.state).tiles, HeldTile{row, col, std::move(tile)});
    return {};
  }
  if (std::holds_alternative<NoTilesState>(core.state)) {
    const std::uint32_t divisor =
        std::holds_alternative<I16Values>(tile) ? std::get<I16Values>(tile).divisor : 1;
    core.state = CanvasState{missing_canvas(tile.index(), divisor, cells)};
  }
  SurfaceValues& canvas = std::get<CanvasState>(core.state).canvas;
  if (!tile_fits_canvas(canvas, tile)) widen_canvas_to_f64(canvas);
  place_crop(canvas, tile, at);
  return {};
}

Result<AreaGridResult, std::string> area_grid_merger_finish(AreaMergerCore core) {
  const std::uint64_t s = core.config.step_cells;
  AreaGridResult out;
  out.rows = core.num_rows * s;
  out.cols = core.num_cols * s;
  out.bounds = core.bounds;
  const std::size_t cells = static_cast<std::size_t>(out.rows * out.cols);
  try {
    if (std::holds_alternative<NoTilesState>(core.state)) {
      out.canvas = missing_canvas(1, 1, cells);
    } else if (auto* c = std::get_if<CanvasState>(&core.state)) {
      out.canvas = std::move(c->canvas);
    } else if (auto* h = std::get_if<HeldState>(&core.state)) {
      const AreaRunContext run{core.config.inference_size_cells, s, core.num_rows, core.num_cols, 2};
      auto merged = area_directional_merge(h->tiles, run, core.strategy);
      if (!merged) return fail(merged.error().message());
      h->tiles = {};
      out.canvas = std::move(merged.value());
    } else {
      auto& cat = std::get<CategoricalState>(core.state);
      std::vector<std::string_view> views(cat.labels.begin(), cat.labels.end());
      const tiling::CategoryMap map = tiling::build_category_map(std::move(views));
      std::vector<float> ordinal(cat.labels.size(), std::numeric_limits<float>::quiet_NaN());
      for (std::size_t id = 0; id < cat.labels.size(); ++id) {
        if (const auto k = map.find(cat.labels[id])) ordinal[id] = static_cast<float>(*k);
      }
      F32Values f{std::vector<float>(cells)};
      for (std::size_t i = 0; i < cells; ++i) {
        const std::uint16_t id = cat.ids[i];
        f.values[i] = id < ordinal.size() ? ordinal[id] : std::numeric_limits<float>::quiet_NaN();
      }
      cat.ids = {};
      out.canvas = std::move(f);
      out.legend = map.labels();
    }
    if (out.rows > 0 && out.cols > 0) {
      const tiling::ClipGrid grid{out.rows, out.cols, 0.0, 0.0, core.config.cell_size_m};
      tiling::clip_runs(grid, core.ring, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
        blank_canvas_span(out.cols, out.canvas, r, c0, c1);
      });
    }
    if (!out.legend) {
      const auto [lo, hi] = finite_range(out.canvas);
      if (lo <= hi) {
        out.min_legend = lo + 0.0;
        out.max_legend = hi + 0.0;
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(text_of("grid allocation size overflows"));
  }
  return out;
}

PushOutcome AreaGridMerger::push(std::uint64_t row, std::uint64_t col,
                                 std::span<const std::uint8_t> archive) {
  bool fault = false;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return {PushKind::RunError, std::string(kMergerPoisoned)};
    if (finishing_) return {PushKind::RunError, std::string(kMergerFinished)};
    ++in_flight_;
    fault = std::exchange(fault_next_decode_, false);
  }
  InFlightGuard guard(mutex_, idle_, in_flight_);
  if (fault) throw std::bad_alloc();
  auto decoded = decode_area_tile(archive);

  PushOutcome outcome;
  {
    std::unique_lock lock(mutex_);
    if (poisoned_) {
      guard.settle_locked();
      lock.unlock();
      idle_.notify_all();
      return {PushKind::RunError, std::string(kMergerPoisoned)};
    }
    guard.settle_locked();
    try {
      if (!decoded) {
        outcome = {PushKind::Unusable, std::move(decoded).error()};
      } else if (!core_) {
        outcome = {PushKind::RunError, std::string(kMergerFinished)};
      } else {
        DecodedAreaTile& d = decoded.value();
        outcome = area_grid_merger_push(*core_, row, col, std::move(d.tile), d.rows, d.cols);
      }
    } catch (...) {
      poisoned_ = true;
      lock.unlock();
      idle_.notify_all();
      throw;
    }
  }
  idle_.notify_all();
  return outcome;
}

Result<AreaMergerCore, std::string> AreaGridMerger::take_core() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return fail(std::string(kMergerPoisoned));
  if (finishing_) return fail(std::string(kMergerFinished));
  finishing_ = true;
  while (in_flight_ > 0) {
    idle_.wait(lock);
    if (poisoned_) return fail(std::string(kMergerPoisoned));
  }
  if (!core_) return fail(std::string(kMergerFinished));
  AreaMergerCore core = std::move(*core_);
  core_.reset();
  return core;
}

}  // namespace om
