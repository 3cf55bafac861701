#pragma once
// Legend ranges: the two ends a grid is coloured between. The measures are templates over a cell
// source (see order_stats.h): little-endian buffers are read here (`LeCells`), other columns
// through a source the caller hands in.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/finite_range.h"
#include "core/result.h"
#include "core/word_table.h"
#include "raster/legend_error.h"
#include "raster/order_stats.h"
#include "raster/registry_lut.h"

namespace om::raster {

enum class LegendKind { Exact, Trimmed, Fixed };

inline constexpr auto kLegendModes = make_word_table<LegendKind>(
    "mode must be {3}, got {1}",
    {{LegendKind::Exact, "exact"}, {LegendKind::Trimmed, "trimmed"}, {LegendKind::Fixed, "fixed"}});

// The cells a legend reads in place: little-endian f64 or f32.
enum class CellType : std::uint8_t { F8, F4 };
inline constexpr auto kLegendDtypes =
    make_word_table<CellType>("dtype must be {3}, got {1}", {{CellType::F8, "f8"}, {CellType::F4, "f4"}});

Result<CellType, LegendError> parse_legend_dtype(std::string_view text);

struct LegendMode {
  LegendKind kind = LegendKind::Exact;
  double min = 0.0;  // Fixed only
  double max = 0.0;
};

struct LegendOutcome {
  enum class State { NoRange, Range, InvalidFixed };
  State state = State::NoRange;
  double lo = 0.0;  // the range, or the rejected fixed pair
  double hi = 0.0;
};

// The mode word with its fixed pair: "fixed" needs the pair, the other two refuse it.
Result<LegendMode, LegendError> legend_mode_of(std::string_view mode,
                                               std::optional<std::pair<double, double>> fixed);

inline LegendOutcome fixed_legend(double min, double max) {
  const bool ok = std::isfinite(min) && std::isfinite(max) && min < max;
  return {ok ? LegendOutcome::State::Range : LegendOutcome::State::InvalidFixed, min, max};
}

// The 2nd and 98th percentiles of the finite cells (summary.count > 0), equal to a full sort
// followed by percentile_linear.
template <class Source>
void trimmed_percentiles(const Source& src, const FiniteSummary& s, double& p_lo, double& p_hi) {
  std::size_t ranks[kMaxRanks];
  std::size_t lo_ranks[2], hi_ranks[2];
  const std::size_t nl = percentile_ranks(s.count, 2.0, lo_ranks);
  const std::size_t nh = percentile_ranks(s.count, 98.0, hi_ranks);
  std::size_t m = 0;
  for (std::size_t i = 0; i < nl; ++i) ranks[m++] = lo_ranks[i];
  for (std::size_t i = 0; i < nh; ++i) ranks[m++] = hi_ranks[i];
  double values[kMaxRanks];
  select_finite_ranks(src, s, ranks, m, values);
  auto at = [&](std::size_t k) {
    for (std::size_t i = 0; i < m; ++i)
      if (ranks[i] == k) return values[i];
    return 0.0;  // unreachable: percentile_ranks names every rank the formula reads
  };
  p_lo = percentile_linear_at(s.count, 2.0, at);
  p_hi = percentile_linear_at(s.count, 98.0, at);
}

template <class Source>
LegendOutcome legend_range_from(const Source& src, const LegendMode& mode) {
  if (mode.kind == LegendKind::Fixed) return fixed_legend(mode.min, mode.max);
  const FiniteSummary s = finite_summary(src);
  if (s.count == 0) return {};
  double lo = s.min, hi = s.max;
  if (mode.kind == LegendKind::Trimmed) {
    double p_lo = 0.0, p_hi = 0.0;
    trimmed_percentiles(src, s, p_lo, p_hi);
    const bool collapse = (p_lo == p_hi && hi > lo) || p_lo > p_hi || !std::isfinite(p_lo) ||
                          !std::isfinite(p_hi);
    if (!collapse) {
      lo = p_lo;
      hi = p_hi;
    }
  }
  // +0.0 turns a negative-zero end into +0.0 and leaves every other value as it is.
  return {LegendOutcome::State::Range, lo + 0.0, hi + 0.0};
}

// Cells of one list of doubles.
struct DoubleCells {
  std::span<const double> cells;
  template <class F>
  void for_each(F&& f) const {
    for (double v : cells) f(v);
  }
  FiniteMinMax finite_min_max() const { return finite_min_max_f64(cells.data(), cells.size()); }
};

// Cells of several lists, list by list: pooled as one population.
struct PooledCells {
  std::span<const std::vector<double>> grids;
  template <class F>
  void for_each(F&& f) const {
    for (const auto& g : grids)
      for (double v : g) f(v);
  }
  FiniteMinMax finite_min_max() const {
    FiniteMinMax all;
    for (const auto& g : grids) {
      const FiniteMinMax m = finite_min_max_f64(g.data(), g.size());
      if (!m.count) continue;
      all.lo = all.count && all.lo <= m.lo ? all.lo : m.lo;
      all.hi = all.count && all.hi >= m.hi ? all.hi : m.hi;
      all.count += m.count;
    }
    return all;
  }
};

// Little-endian cells read in place (no alignment needed), widened to doubles.
template <class T>
struct LeCells {
  std::span<const std::uint8_t> bytes;
  template <class F>
  void for_each(F&& f) const {
    const std::size_t n = bytes.size() / sizeof(T);
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, p + i * sizeof(T), sizeof(T));
      f(static_cast<double>(v));
    }
  }
  FiniteMinMax finite_min_max() const {
    if constexpr (sizeof(T) == 8) return finite_min_max_f64(bytes.data(), bytes.size() / 8);
    return finite_min_max_f32(bytes.data(), bytes.size() / 4);
  }
};

// The legend of a buffer of whole cells of one type (a partial cell is refused).
Result<LegendOutcome, LegendError> legend_range_of_bytes(std::span<const std::uint8_t> bytes,
                                                         CellType type, const LegendMode& mode);

// A buffer of whole cells as a new list of doubles.
Result<std::vector<double>, LegendError> grid_values_f64(std::span<const std::uint8_t> bytes,
                                                         CellType type);

// What the host receives: no range, a range, or the refusal of an invalid fixed pair.
Result<std::optional<std::pair<double, double>>, LegendError> legend_result(const LegendOutcome& outcome);

inline LegendOutcome legend_range_of(std::span<const double> cells, const LegendMode& mode) {
  return legend_range_from(DoubleCells{cells}, mode);
}

inline LegendOutcome pooled_legend_range(std::span<const std::vector<double>> grids,
                                         const LegendMode& mode) {
  return legend_range_from(PooledCells{grids}, mode);
}

}  // namespace om::raster
