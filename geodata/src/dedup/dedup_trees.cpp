#include "dedup/dedup_trees.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "core/huge_pages.h"
#include "dedup/compact_source.h"
#include "frames/local_frame.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"

namespace om::dedup {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Cells are twice the radius wide. A pair passes dx² + dy² ≤ r² with |dx| and |dy| below 1.75 r
// (r² rounded, subnormal r² included), and x ÷ side rounds monotonically, so such a pair always
// lies in neighbouring cells: cells exactly one radius wide would miss a pair exactly one radius
// apart whose cell numbers round apart.
//
// A cell number at or past this magnitude is not a cell but an exact coordinate: past 2^53 cells
// one step of the coordinate is wider than 2 r, so a tree there can only be within the radius of
// a tree with the very same coordinate. Such trees are indexed by it, and no neighbour arithmetic
// can wrap.
constexpr double kExactFrom = 0x1p60;
// When r² rounds to 0 a pair matches when both differences are at most 2^-537.5 (their squares
// round to 0); cells of this side (numbered exactly: the side is a power of two) find every such
// pair among their neighbours, and coordinates from 2^-477 on are exact keys.
constexpr double kZeroRadiusSide = 0x1p-537;

struct AxisKey {
  std::int64_t value;
  bool exact;
};

AxisKey axis_key(double coord, double side) {
  const double q = coord / side;
  if (std::fabs(q) < kExactFrom) return {static_cast<std::int64_t>(std::floor(q)), false};
  return {std::bit_cast<std::int64_t>(coord), true};
}

struct CellKey {
  std::int64_t x;
  std::int64_t y;
  std::uint8_t exact;  // bit 0: x is exact, bit 1: y is exact

  friend bool operator==(const CellKey&, const CellKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const CellKey& k) {
    return H::combine(std::move(h), k.x, k.y, k.exact);
  }
};

struct Entry {
  double x;
  double y;
  std::uint32_t next;
};

// Kept trees that can suppress, one arena chained per cell. Cells are heads in a dense array
// over the extent of the trees' cells when that extent is at most a few cells a tree (rows of
// neighbours then sit side by side in memory), else heads in a hash map; cells keyed by an exact
// coordinate always go to the map.
class CellGrid {
 public:
  CellGrid(double side, double r2, std::span<const TreePoint> trees)
      : side_(side), r2_(r2), narrow_(r2 >= std::numeric_limits<double>::min()) {
    entries_.reserve(trees.size());
    advise_huge_pages(entries_.data(), trees.size() * sizeof(Entry));
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max();
    std::int64_t y0 = x0;
    std::int64_t x1 = std::numeric_limits<std::int64_t>::min();
    std::int64_t y1 = x1;
    for (const TreePoint& t : trees) {
      if (!t.positioned || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      const AxisKey kx = axis_key(t.x, side_);
      const AxisKey ky = axis_key(t.y, side_);
      if (kx.exact || ky.exact) continue;
      x0 = std::min(x0, kx.value);
      x1 = std::max(x1, kx.value);
      y0 = std::min(y0, ky.value);
      y1 = std::max(y1, ky.value);
    }
    const std::uint64_t limit = std::max<std::uint64_t>(1u << 20, 8 * trees.size());
    if (x0 <= x1) {
      // Cell numbers stay below 2^60 in magnitude, so these differences cannot overflow.
      const auto width = static_cast<std::uint64_t>(x1 - x0) + 3;
      const auto height = static_cast<std::uint64_t>(y1 - y0) + 3;
      if (width <= limit && height <= limit / width) {
        dense_ = filled_on_huge_pages(width * height, kNone);
        x_from_ = x0 - 1;
        y_from_ = y0 - 1;
        width_ = width;
      }
    }
    if (dense_.empty()) heads_.reserve(trees.size());
  }

  bool any_within(double x, double y) const {
    const AxisKey kx = axis_key(x, side_);
    const AxisKey ky = axis_key(y, side_);
    if (!kx.exact && !ky.exact && !dense_.empty()) {
      const Span sx = neighbours(x);
      const Span sy = neighbours(y);
      const std::uint64_t at = static_cast<std::uint64_t>(ky.value - y_from_) * width_ +
                               static_cast<std::uint64_t>(kx.value - x_from_);
      for (int dr = sy.from; dr <= sy.to; ++dr) {
        const std::uint64_t row = at + static_cast<std::uint64_t>(dr) * width_;
        for (int dc = sx.from; dc <= sx.to; ++dc) {
          if (chain_within(dense_[row + static_cast<std::uint64_t>(dc)], x, y)) return true;
        }
      }
      return false;
    }
    const std::uint8_t exact = static_cast<std::uint8_t>((kx.exact ? 1 : 0) | (ky.exact ? 2 : 0));
    const int dx_from = kx.exact ? 0 : -1;
    const int dx_to = kx.exact ? 0 : 1;
    const int dy_from = ky.exact ? 0 : -1;
    const int dy_to = ky.exact ? 0 : 1;
    for (int dc = dx_from; dc <= dx_to; ++dc) {
      for (int dr = dy_from; dr <= dy_to; ++dr) {
        const auto it = heads_.find(CellKey{kx.value + dc, ky.value + dr, exact});
        if (it != heads_.end() && chain_within(it->second, x, y)) return true;
      }
    }
    return false;
  }

  void add(double x, double y) {
    const AxisKey kx = axis_key(x, side_);
    const AxisKey ky = axis_key(y, side_);
    std::uint32_t* head;
    if (!kx.exact && !ky.exact && !dense_.empty()) {
      head = &dense_[static_cast<std::uint64_t>(ky.value - y_from_) * width_ +
                     static_cast<std::uint64_t>(kx.value - x_from_)];
    } else {
      const std::uint8_t exact = static_cast<std::uint8_t>((kx.exact ? 1 : 0) | (ky.exact ? 2 : 0));
      head = &heads_.try_emplace(CellKey{kx.value, ky.value, exact}, kNone).first->second;
    }
    entries_.push_back({x, y, *head});
    *head = static_cast<std::uint32_t>(entries_.size() - 1);
  }

  // Brings the rows of cells a later any_within(x, y) reads toward the cache. Inlined always:
  // GCC takes a function that only prefetches for one without effects and drops its calls.
  [[gnu::always_inline]] void prefetch(double x, double y) const {
    if (dense_.empty()) return;
    const AxisKey kx = axis_key(x, side_);
    const AxisKey ky = axis_key(y, side_);
    if (kx.exact || ky.exact) return;
    const std::uint64_t at = static_cast<std::uint64_t>(ky.value - y_from_) * width_ +
                             static_cast<std::uint64_t>(kx.value - x_from_);
    __builtin_prefetch(&dense_[at - width_]);
    __builtin_prefetch(&dense_[at]);
    __builtin_prefetch(&dense_[at + width_]);
  }

 private:
  struct Span {
    int from;
    int to;
  };

  // The neighbouring cells a match can lie in along one axis. While r² is normal a match is at
  // most 0.5 + 2^-11 cells away once cell numbers are below 2^40, so a coordinate clearly off
  // the middle of its cell needs the near neighbour only.
  Span neighbours(double coord) const {
    const double q = coord / side_;
    if (!narrow_ || !(std::fabs(q) < 0x1p40)) return {-1, 1};
    const double frac = q - std::floor(q);
    if (frac < 0.5 - 0x1p-8) return {-1, 0};
    if (frac > 0.5 + 0x1p-8) return {0, 1};
    return {-1, 1};
  }

  bool chain_within(std::uint32_t e, double x, double y) const {
    for (; e != kNone; e = entries_[e].next) {
      const double ddx = x - entries_[e].x;
      const double ddy = y - entries_[e].y;
      if (ddx * ddx + ddy * ddy <= r2_) return true;
    }
    return false;
  }

  double side_;
  double r2_;
  bool narrow_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> dense_;
  std::int64_t x_from_ = 0;
  std::int64_t y_from_ = 0;
  std::uint64_t width_ = 0;
  absl::flat_hash_map<CellKey, std::uint32_t> heads_;
};

// When r² is infinite every pair matches except where a difference is NaN: a NaN coordinate,
// or the same infinity on both sides. A tree's class on an axis is finite, +inf, -inf or NaN.
int infinity_class(double v) {
  if (std::isnan(v)) return 3;
  if (v == std::numeric_limits<double>::infinity()) return 1;
  if (v == -std::numeric_limits<double>::infinity()) return 2;
  return 0;
}

// How far ahead of the visit the grid is asked to bring a tree's cells into cache: the visit
// jumps across the area in input order, so every cell read would otherwise wait on memory.
constexpr std::size_t kPrefetchAhead = 64;

template <class Suppressed, class Listed, class Prefetch>
void walk(std::span<const TreePoint> trees, TreeDedupRule rule, std::vector<std::uint8_t>& keep,
          Suppressed&& suppressed, Listed&& list, Prefetch&& prefetch) {
  const std::vector<std::uint32_t> order = tree_source_order(trees);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + kPrefetchAhead < order.size()) prefetch(trees[order[k + kPrefetchAhead]]);
    const std::uint32_t i = order[k];
    const TreePoint& t = trees[i];
    if (!t.positioned) {
      keep[i] = 1;
      continue;
    }
    if (rule == TreeDedupRule::PreferredOnly) {
      // Only preferred trees are ever listed, and they are visited first and never suppressed.
      if (t.preferred) {
        keep[i] = 1;
        list(t);
      } else {
        keep[i] = suppressed(t) ? 0 : 1;
      }
      continue;
    }
    if (suppressed(t)) continue;
    keep[i] = 1;
    list(t);
  }
}

}  // namespace

std::vector<std::uint32_t> tree_source_order(std::span<const TreePoint> trees) {
  std::vector<std::uint32_t> order(trees.size());
  std::size_t front = 0;
  for (std::uint32_t i = 0; i < trees.size(); ++i) {
    if (trees[i].preferred) order[front++] = i;
  }
  for (std::uint32_t i = 0; i < trees.size(); ++i) {
    if (!trees[i].preferred) order[front++] = i;
  }
  return order;
}

std::vector<std::uint8_t> dedup_keep(std::span<const TreePoint> trees, double radius_m,
                                     TreeDedupRule rule) {
  std::vector<std::uint8_t> keep(trees.size(), 0);
  const double r2 = radius_m * radius_m;
  if (std::isnan(r2)) {
    // Every comparison with NaN is false: nothing is ever within the radius.
    std::fill(keep.begin(), keep.end(), std::uint8_t{1});
    return keep;
  }
  if (std::isinf(r2)) {
    std::array<std::size_t, 16> listed{};
    auto suppressed = [&](const TreePoint& t) {
      const int a = infinity_class(t.x);
      const int b = infinity_class(t.y);
      if (a == 3 || b == 3) return false;
      for (int c = 0; c < 3; ++c) {
        if (c == a && c != 0) continue;
        for (int d = 0; d < 3; ++d) {
          if (d == b && d != 0) continue;
          if (listed[static_cast<std::size_t>(c * 4 + d)] != 0) return true;
        }
      }
      return false;
    };
    auto list = [&](const TreePoint& t) {
      ++listed[static_cast<std::size_t>(infinity_class(t.x) * 4 + infinity_class(t.y))];
    };
    walk(trees, rule, keep, suppressed, list, [](const TreePoint&) {});
    return keep;
  }
  // r² finite: a tree with a non-finite coordinate has an infinite or NaN difference to every
  // other tree, so it is kept, never compared and never listed.
  const double side = r2 > 0 ? 2.0 * std::fabs(radius_m) : kZeroRadiusSide;
  CellGrid grid(side, r2, trees);
  auto finite = [](const TreePoint& t) { return std::isfinite(t.x) && std::isfinite(t.y); };
  auto suppressed = [&](const TreePoint& t) { return finite(t) && grid.any_within(t.x, t.y); };
  auto list = [&](const TreePoint& t) {
    if (finite(t)) grid.add(t.x, t.y);
  };
  auto prefetch = [&](const TreePoint& t) {
    if (finite(t)) grid.prefetch(t.x, t.y);
  };
  walk(trees, rule, keep, suppressed, list, prefetch);
  return keep;
}

void dedup_trees(json::Value features, double radius_m, std::span<const std::string> preferred,
                 TreeDedupRule rule, std::string& out) {
  // A few labels are compared one by one (cheaper than hashing every source); many are hashed.
  const bool few_labels = preferred.size() <= 8;
  absl::flat_hash_set<std::string_view> labels;
  if (!few_labels) labels.insert(preferred.begin(), preferred.end());
  auto is_preferred = [&](std::string_view label) {
    if (!few_labels) return labels.contains(label);
    return std::find(preferred.begin(), preferred.end(), label) != preferred.end();
  };
  std::vector<TreePoint> trees;
  trees.reserve(features.size());
  advise_huge_pages(trees.data(), features.size() * sizeof(TreePoint));
  std::optional<frames::LocalFrame> frame;
  for (json::Value f : features.elements()) {
    TreePoint t;
    if (f.is_object()) {
      // One pass over the members finds both, as find() would: the first key that matches.
      std::optional<json::Value> geometry;
      std::optional<json::Value> props;
      for (const json::Member m : f.members()) {
        if (!geometry && m.key == "geometry") {
          geometry = m.value;
        } else if (!props && m.key == "properties") {
          props = m.value;
        } else {
          continue;
        }
        if (geometry && props) break;
      }
      std::optional<json::Value> coords;
      if (geometry && geometry->is_object()) coords = geometry->find("coordinates");
      if (coords && coords->is_array() && coords->size() >= 2) {
        auto it = coords->elements().begin();
        const json::Value lon = *it;
        const json::Value lat = *++it;
        if (lon.is_number() && lat.is_number()) {
          const double lon_d = lon.to_f64();
          const double lat_d = lat.to_f64();
          if (!frame) frame = frames::LocalFrame::at(lon_d, lat_d);
          const frames::Metres m = frame->project(lon_d, lat_d);
          t.x = m.x;
          t.y = m.y;
          t.positioned = true;
        }
      }
      if (props && props->is_object()) {
        if (const auto source = props->find("source"); source && source->is_string()) {
          t.preferred = is_preferred(source->as_string());
        }
      }
    }
    trees.push_back(t);
  }
  const std::vector<std::uint8_t> keep = dedup_keep(trees, radius_m, rule);
  std::vector<TreePoint>().swap(trees);

  // A kept feature whose source text already is the writer's is copied; any other is written.
  std::string scratch;
  out += '[';
  bool first = true;
  std::size_t i = 0;
  for (json::Value f : features.elements()) {
    if (!keep[i++]) continue;
    if (!first) out += ',';
    first = false;
    if (const auto text = compact_source(f, geojson::kGeodataFloats, scratch)) {
      out += *text;
    } else {
      json::write_compact(f, out, geojson::kGeodataFloats);
    }
  }
  out += ']';
}

Result<std::string, std::string> dedup_trees_text(std::string_view text, double radius_m,
                                                  std::span<const std::string> preferred,
                                                  TreeDedupRule rule) {
  std::string out;
  // Room for the input's length, which the kept features' text rarely passes (a longer rewrite
  // grows the string); pages never written are never touched, and those written fault once per
  // huge page instead of once per 4 KiB.
  out.reserve(text.size() + 2);
  advise_huge_pages(out.data(), out.capacity());
  {
    auto doc = json::parse(text);
    if (!doc.ok()) return fail(doc.error().message());
    const json::Value root = doc.value().root();
    if (!root.is_array()) return fail(json::root_type_error(root, text, "a sequence").message());
    dedup_trees(root, radius_m, preferred, rule, out);
  }
  return out;
}

}  // namespace om::dedup
