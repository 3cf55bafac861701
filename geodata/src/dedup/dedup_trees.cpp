#include "dedup/dedup_trees.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "core/huge_pages.h"
#include "core/parallel.h"
#include "dedup/compact_source.h"
#include "flat_table/growth_safe_table.h"
#include "frames/local_frame.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"

namespace om::dedup {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Trees (features) per task of the pool: enough work to outweigh a task, few enough to spread.
constexpr std::size_t kPerTask = 8192;

std::size_t task_count(std::size_t n) { return (n + kPerTask - 1) / kPerTask; }

std::pair<std::size_t, std::size_t> task_range(std::size_t task, std::size_t n) {
  return {task * kPerTask, std::min(n, (task + 1) * kPerTask)};
}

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

// floor(q) for |q| < 2^60, where the conversion truncates exactly: inline, where std::floor is
// a call into libm on the baseline instruction set.
std::int64_t floor_to_int(double q) {
  const auto t = static_cast<std::int64_t>(q);
  return q < static_cast<double>(t) ? t - 1 : t;
}

// The key of `coord`, which lies q = coord ÷ side cells from the origin.
AxisKey axis_key(double coord, double q) {
  if (std::fabs(q) < kExactFrom) return {floor_to_int(q), false};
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
  struct Span {
    std::int8_t from;
    std::int8_t to;
  };

  CellGrid(double side, double r2, std::span<const TreePoint> trees, ExecutionPolicy policy)
      : side_(side), r2_(r2), narrow_(r2 >= std::numeric_limits<double>::min()) {
    entries_.reserve(trees.size());
    advise_huge_pages(entries_.data(), trees.size() * sizeof(Entry));
    struct Extent {
      std::int64_t x0 = std::numeric_limits<std::int64_t>::max();
      std::int64_t y0 = std::numeric_limits<std::int64_t>::max();
      std::int64_t x1 = std::numeric_limits<std::int64_t>::min();
      std::int64_t y1 = std::numeric_limits<std::int64_t>::min();
    };
    std::vector<Extent> extents(task_count(trees.size()));
    parallel_for(policy, extents.size(), [&](std::size_t task) {
      const auto [from, to] = task_range(task, trees.size());
      Extent& e = extents[task];
      for (std::size_t i = from; i < to; ++i) {
        const TreePoint& t = trees[i];
        if (!t.positioned || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
        const AxisKey kx = axis_key(t.x, t.x / side_);
        const AxisKey ky = axis_key(t.y, t.y / side_);
        if (kx.exact || ky.exact) continue;
        e.x0 = std::min(e.x0, kx.value);
        e.x1 = std::max(e.x1, kx.value);
        e.y0 = std::min(e.y0, ky.value);
        e.y1 = std::max(e.y1, ky.value);
      }
    });
    Extent all;
    for (const Extent& e : extents) {
      all.x0 = std::min(all.x0, e.x0);
      all.x1 = std::max(all.x1, e.x1);
      all.y0 = std::min(all.y0, e.y0);
      all.y1 = std::max(all.y1, e.y1);
    }
    const auto [x0, y0, x1, y1] = all;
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

  // Where a tree lies in the grid, worked out once for the calls below (and its cells' heads
  // brought toward the cache: the visit jumps across the area in input order, so every cell
  // read would otherwise wait on memory). Plain fields, written in place: the walk keeps a ring
  // of them.
  struct Place {
    std::int64_t x;    // the cell number, or the exact coordinate's bits
    std::int64_t y;
    std::uint64_t at;  // the cell's slot in the dense array
    std::int8_t x_from, x_to, y_from, y_to;  // the neighbours a match can lie in
    std::uint8_t exact;  // bit 0: x is exact, bit 1: y is exact
    bool dense;
  };

  // Inlined always: GCC takes a function that only prefetches for one without effects and drops
  // its prefetches.
  [[gnu::always_inline]] void place(double x, double y, Place& p) const {
    const double qx = x / side_;
    const double qy = y / side_;
    const AxisKey kx = axis_key(x, qx);
    const AxisKey ky = axis_key(y, qy);
    p.x = kx.value;
    p.y = ky.value;
    p.exact = static_cast<std::uint8_t>((kx.exact ? 1 : 0) | (ky.exact ? 2 : 0));
    p.dense = p.exact == 0 && !dense_.empty();
    if (!p.dense) {
      p.x_from = kx.exact ? 0 : -1;
      p.x_to = kx.exact ? 0 : 1;
      p.y_from = ky.exact ? 0 : -1;
      p.y_to = ky.exact ? 0 : 1;
      return;
    }
    const Span sx = neighbours(qx, kx.value);
    const Span sy = neighbours(qy, ky.value);
    p.x_from = sx.from;
    p.x_to = sx.to;
    p.y_from = sy.from;
    p.y_to = sy.to;
    p.at = static_cast<std::uint64_t>(ky.value - y_from_) * width_ +
           static_cast<std::uint64_t>(kx.value - x_from_);
    __builtin_prefetch(&dense_[p.at - width_]);
    __builtin_prefetch(&dense_[p.at]);
    __builtin_prefetch(&dense_[p.at + width_]);
  }

  bool any_within(const Place& p, double x, double y) const {
    if (p.dense) {
      for (int dr = p.y_from; dr <= p.y_to; ++dr) {
        const std::uint64_t row = p.at + static_cast<std::uint64_t>(dr) * width_;
        for (int dc = p.x_from; dc <= p.x_to; ++dc) {
          if (chain_within(dense_[row + static_cast<std::uint64_t>(dc)], x, y)) return true;
        }
      }
      return false;
    }
    for (int dc = p.x_from; dc <= p.x_to; ++dc) {
      for (int dr = p.y_from; dr <= p.y_to; ++dr) {
        const auto it = heads_.find(CellKey{p.x + dc, p.y + dr, p.exact});
        if (it != heads_.end() && chain_within(it->second, x, y)) return true;
      }
    }
    return false;
  }

  void add(const Place& p, double x, double y) {
    std::uint32_t* head;
    if (p.dense) {
      head = &dense_[p.at];
    } else {
      head = &heads_.try_emplace(CellKey{p.x, p.y, p.exact}, kNone).first->second;
    }
    entries_.push_back({x, y, *head});
    *head = static_cast<std::uint32_t>(entries_.size() - 1);
  }

 private:

  // The neighbouring cells a match can lie in along one axis (q the coordinate in cells, cell
  // its floor). While r² is normal a match is at most 0.5 + 2^-11 cells away once cell numbers
  // are below 2^40, so a coordinate clearly off the middle of its cell needs the near neighbour
  // only.
  Span neighbours(double q, std::int64_t cell) const {
    if (!narrow_ || !(std::fabs(q) < 0x1p40)) return {-1, 1};
    const double frac = q - static_cast<double>(cell);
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
  flat_table::Map<CellKey, std::uint32_t> heads_;
};

struct Unprepared {};

// When r² is infinite every pair matches except where a difference is NaN: a NaN coordinate,
// or the same infinity on both sides. A tree's class on an axis is finite, +inf, -inf or NaN.
int infinity_class(double v) {
  if (std::isnan(v)) return 3;
  if (v == std::numeric_limits<double>::infinity()) return 1;
  if (v == -std::numeric_limits<double>::infinity()) return 2;
  return 0;
}

// How far ahead of the visit a tree is prepared (its cells brought toward the cache).
constexpr std::size_t kPrepareAhead = 64;

// `prepare(t, p)` runs kPrepareAhead trees ahead of the visit and fills p, which is handed to
// `suppressed(t, p)` and `list(t, p)` when t is visited.
template <class Prepared, class Prepare, class Suppressed, class Listed>
void walk(std::span<const TreePoint> trees, TreeDedupRule rule, ExecutionPolicy policy,
          std::vector<std::uint8_t>& keep, Prepare&& prepare, Suppressed&& suppressed,
          Listed&& list) {
  const std::vector<std::uint32_t> order = tree_source_order(trees, policy);
  std::array<Prepared, kPrepareAhead> ahead;
  for (std::size_t k = 0; k < std::min(kPrepareAhead, order.size()); ++k) {
    prepare(trees[order[k]], ahead[k]);
  }
  auto visit = [&](std::uint32_t i, const Prepared& p) {
    const TreePoint& t = trees[i];
    if (!t.positioned) {
      keep[i] = 1;
      return;
    }
    if (rule == TreeDedupRule::PreferredOnly) {
      // Only preferred trees are ever listed, and they are visited first and never suppressed.
      if (t.preferred) {
        keep[i] = 1;
        list(t, p);
      } else {
        keep[i] = suppressed(t, p) ? 0 : 1;
      }
      return;
    }
    if (suppressed(t, p)) return;
    keep[i] = 1;
    list(t, p);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The slot is visited before it is filled again for a tree further ahead.
    Prepared& p = ahead[k % kPrepareAhead];
    visit(order[k], p);
    if (k + kPrepareAhead < order.size()) prepare(trees[order[k + kPrepareAhead]], p);
  }
}

}  // namespace

std::vector<std::uint32_t> tree_source_order(std::span<const TreePoint> trees,
                                             ExecutionPolicy policy) {
  // Each task counts its preferred trees, so it knows where its trees of either class go.
  const std::size_t n = trees.size();
  std::vector<std::uint32_t> order(n);
  std::vector<std::size_t> preferred_before(task_count(n) + 1, 0);
  parallel_for(policy, task_count(n), [&](std::size_t task) {
    const auto [from, to] = task_range(task, n);
    preferred_before[task + 1] = static_cast<std::size_t>(
        std::count_if(trees.begin() + from, trees.begin() + to,
                      [](const TreePoint& t) { return t.preferred; }));
  });
  for (std::size_t task = 1; task < preferred_before.size(); ++task) {
    preferred_before[task] += preferred_before[task - 1];
  }
  const std::size_t preferred = preferred_before.back();
  parallel_for(policy, task_count(n), [&](std::size_t task) {
    const auto [from, to] = task_range(task, n);
    std::size_t front = preferred_before[task];
    std::size_t back = preferred + (from - preferred_before[task]);
    for (std::size_t i = from; i < to; ++i) {
      order[trees[i].preferred ? front++ : back++] = static_cast<std::uint32_t>(i);
    }
  });
  return order;
}

std::vector<std::uint8_t> dedup_keep(std::span<const TreePoint> trees, double radius_m,
                                     TreeDedupRule rule, ExecutionPolicy policy) {
  std::vector<std::uint8_t> keep(trees.size(), 0);
  const double r2 = radius_m * radius_m;
  if (std::isnan(r2)) {
    // Every comparison with NaN is false: nothing is ever within the radius.
    std::fill(keep.begin(), keep.end(), std::uint8_t{1});
    return keep;
  }
  if (std::isinf(r2)) {
    std::array<std::size_t, 16> listed{};
    auto suppressed = [&](const TreePoint& t, const Unprepared&) {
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
    auto list = [&](const TreePoint& t, const Unprepared&) {
      ++listed[static_cast<std::size_t>(infinity_class(t.x) * 4 + infinity_class(t.y))];
    };
    walk<Unprepared>(trees, rule, policy, keep, [](const TreePoint&, Unprepared&) {},
                     suppressed, list);
    return keep;
  }
  // r² finite: a tree with a non-finite coordinate has an infinite or NaN difference to every
  // other tree, so it is kept, never compared and never listed.
  const double side = r2 > 0 ? 2.0 * std::fabs(radius_m) : kZeroRadiusSide;
  CellGrid grid(side, r2, trees, policy);
  // Trees off the grid (unpositioned or not finite) are placed nowhere.
  struct Placed {
    CellGrid::Place place;
    bool on_grid;
  };
  auto prepare = [&](const TreePoint& t, Placed& p) {
    p.on_grid = t.positioned && std::isfinite(t.x) && std::isfinite(t.y);
    if (p.on_grid) grid.place(t.x, t.y, p.place);
  };
  auto suppressed = [&](const TreePoint& t, const Placed& p) {
    return p.on_grid && grid.any_within(p.place, t.x, t.y);
  };
  auto list = [&](const TreePoint& t, const Placed& p) {
    if (p.on_grid) grid.add(p.place, t.x, t.y);
  };
  walk<Placed>(trees, rule, policy, keep, prepare, suppressed, list);
  return keep;
}

namespace {

// One kept feature's text: its own source text, or (size 0) the next text the writer wrote
// into the task's block.
struct Piece {
  std::uint32_t at;
  std::uint32_t size;
};

struct TaskText {
  std::vector<Piece> pieces;
  std::string written;
  std::vector<std::size_t> written_sizes;
  std::size_t bytes = 0;  // the pieces' text and the commas before them
};

// Elements whose nodes are read ahead of the walk over an array, in elements of the last
// element's size.
constexpr std::uint32_t kElementsAhead = 32;

// The node index of each element of `array`. Each element ends where the next starts, so the
// walk waits on memory at every element; the nodes an equally long element ahead would start at
// are read meanwhile (a guess, bounded by the array's end: a wrong one costs only the read).
std::vector<std::uint32_t> element_starts(json::Value array) {
  const json::Document* doc = array.document();
  const auto range = array.elements();
  const std::uint32_t end = (*range.end()).index();
  std::vector<std::uint32_t> starts;
  starts.reserve(array.size());
  std::uint32_t previous = (*range.begin()).index();
  unsigned touched = 0;
  for (const json::Value e : range) {
    const std::uint32_t at = e.index();
    starts.push_back(at);
    const std::uint64_t ahead = at + std::uint64_t{at - previous} * kElementsAhead;
    previous = at;
    if (ahead < end) {
      touched += static_cast<unsigned>(json::Value(doc, static_cast<std::uint32_t>(ahead)).kind());
    }
  }
  // The reads ahead have no other use: this keeps the compiler from dropping them.
  asm volatile("" : : "r"(touched));
  return starts;
}

// A feature's position (degrees, not yet projected) and class.
TreePoint read_tree(json::Value f, const auto& is_preferred) {
  TreePoint t;
  if (!f.is_object()) return t;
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
      t.x = lon.to_f64();
      t.y = lat.to_f64();
      t.positioned = true;
    }
  }
  if (props && props->is_object()) {
    if (const auto source = props->find("source"); source && source->is_string()) {
      t.preferred = is_preferred(source->as_string());
    }
  }
  return t;
}

}  // namespace

ByteBuffer dedup_trees(json::Value features, double radius_m,
                       std::span<const std::string> preferred, TreeDedupRule rule,
                       ExecutionPolicy policy) {
  // A few labels are compared one by one (cheaper than hashing every source); many are hashed.
  const bool few_labels = preferred.size() <= 8;
  flat_table::Set<std::string_view> labels;
  if (!few_labels) labels.insert(preferred.begin(), preferred.end());
  auto is_preferred = [&](std::string_view label) {
    if (!few_labels) return labels.contains(label);
    return std::find(preferred.begin(), preferred.end(), label) != preferred.end();
  };
  const json::Document* doc = features.document();
  const std::size_t n = features.size();
  std::vector<std::uint32_t> starts = element_starts(features);
  const std::size_t tasks = task_count(n);
  std::vector<TreePoint> trees(n);
  advise_huge_pages(trees.data(), n * sizeof(TreePoint));
  parallel_for(policy, tasks, [&](std::size_t task) {
    const auto [from, to] = task_range(task, n);
    for (std::size_t i = from; i < to; ++i) {
      trees[i] = read_tree(json::Value(doc, starts[i]), is_preferred);
    }
  });
  // The frame is the first positioned tree's, whichever task read it.
  const auto first = std::find_if(trees.begin(), trees.end(),
                                  [](const TreePoint& t) { return t.positioned; });
  if (first != trees.end()) {
    const frames::LocalFrame frame = frames::LocalFrame::at(first->x, first->y);
    parallel_for(policy, tasks, [&](std::size_t task) {
      const auto [from, to] = task_range(task, n);
      for (std::size_t i = from; i < to; ++i) {
        TreePoint& t = trees[i];
        if (!t.positioned) continue;
        const frames::Metres m = frame.project(t.x, t.y);
        t.x = m.x;
        t.y = m.y;
      }
    });
  }
  const std::vector<std::uint8_t> keep = dedup_keep(trees, radius_m, rule, policy);
  std::vector<TreePoint>().swap(trees);

  // A kept feature whose source text already is the writer's is copied; any other is written.
  // Each task first proves or writes its features' text, so every task's place in the output is
  // known before any byte of it is copied.
  const std::string_view source = doc->source();
  std::vector<TaskText> texts(tasks);
  parallel_for(policy, tasks, [&](std::size_t task) {
    const auto [from, to] = task_range(task, n);
    TaskText& t = texts[task];
    std::string scratch;
    for (std::size_t i = from; i < to; ++i) {
      if (!keep[i]) continue;
      const json::Value f(doc, starts[i]);
      const auto text = compact_source(f, geojson::kGeodataFloats, scratch);
      // The reader takes documents below 4 GiB, so source spans fit 32 bits; should it take
      // more, a span past them is written instead.
      if (text && static_cast<std::size_t>(text->data() - source.data()) + text->size() <=
                      std::numeric_limits<std::uint32_t>::max()) {
        t.pieces.push_back({static_cast<std::uint32_t>(text->data() - source.data()),
                            static_cast<std::uint32_t>(text->size())});
        t.bytes += text->size() + 1;
      } else {
        const std::size_t at = t.written.size();
        json::write_compact(f, t.written, geojson::kGeodataFloats);
        t.pieces.push_back({0, 0});
        t.written_sizes.push_back(t.written.size() - at);
        t.bytes += t.written.size() - at + 1;
      }
    }
  });
  std::vector<std::uint32_t>().swap(starts);
  // Each piece is led by one byte, the array's opening bracket or a comma, and the array closes.
  std::vector<std::size_t> places(tasks);
  std::size_t size = 0;
  for (std::size_t task = 0; task < tasks; ++task) {
    places[task] = size;
    size += texts[task].bytes;
  }
  ByteBuffer out;
  out.resize(size == 0 ? 2 : size + 1);
  char* const text = reinterpret_cast<char*>(out.data());
  text[0] = '[';
  text[out.size() - 1] = ']';
  parallel_for(policy, tasks, [&](std::size_t task) {
    const TaskText& t = texts[task];
    char* p = text + places[task];
    const char* written = t.written.data();
    auto written_size = t.written_sizes.begin();
    for (const Piece& piece : t.pieces) {
      *p = p == text ? '[' : ',';
      ++p;
      if (piece.size != 0) {
        std::memcpy(p, source.data() + piece.at, piece.size);
        p += piece.size;
      } else {
        std::memcpy(p, written, *written_size);
        p += *written_size;
        written += *written_size++;
      }
    }
  });
  return out;
}

Result<ByteBuffer, std::string> dedup_trees_bytes(std::string_view text, double radius_m,
                                                  std::span<const std::string> preferred,
                                                  TreeDedupRule rule, ExecutionPolicy policy) {
  auto doc = json::parse(text);
  if (!doc.ok()) return fail(doc.error().message());
  const json::Value root = doc.value().root();
  if (!root.is_array()) return fail(json::root_type_error(root, text, "a sequence").message());
  return dedup_trees(root, radius_m, preferred, rule, policy);
}

Result<std::string, std::string> dedup_trees_text(std::string_view text, double radius_m,
                                                  std::span<const std::string> preferred,
                                                  TreeDedupRule rule, ExecutionPolicy policy) {
  auto out = dedup_trees_bytes(text, radius_m, preferred, rule, policy);
  if (!out.ok()) return fail(std::move(out).error());
  return std::string(reinterpret_cast<const char*>(out.value().data()), out.value().size());
}

}  // namespace om::dedup
