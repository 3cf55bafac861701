#include "polygon/clip_polygons.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

#include "core/error_table.h"
#include "core/message.h"
#include "polygon/memory_reserve.h"

// What keeps a failed allocation inside Execute from freeing anything twice or losing the
// intersection nodes reads the library's private state as 6.4.2 lays it out (which nodes its
// intersection step has deleted, what its catch disposes): another release must be read anew.
#ifndef CLIPPER_VERSION
#error "the polygon adapter is written for Clipper 6.4.2, whose clipper.hpp defines CLIPPER_VERSION"
#endif
static_assert(std::string_view(CLIPPER_VERSION) == "6.4.2",
              "the polygon adapter is written for Clipper 6.4.2 (CLIPPER_VERSION \"6.4.2\"): "
              "its memory handling reads that release's private state; read another release's "
              "clipper.cpp before building with it");

// The library defines these two in its source only. The same definitions, token for token as
// 6.4.2 has them, let the adapter read its edges and intersection nodes; a class defined alike in
// two translation units is one class.
namespace ClipperLib {
struct TEdge {
  IntPoint Bot;
  IntPoint Curr; //current (updated for every new scanbeam)
  IntPoint Top;
  double Dx;
  PolyType PolyTyp;
  EdgeSide Side; //side only refers to current side of solution poly
  int WindDelta; //1 or -1 depending on winding direction
  int WindCnt;
  int WindCnt2; //winding count of the opposite polytype
  int OutIdx;
  TEdge *Next;
  TEdge *Prev;
  TEdge *NextInLML;
  TEdge *NextInAEL;
  TEdge *PrevInAEL;
  TEdge *NextInSEL;
  TEdge *PrevInSEL;
};

struct IntersectNode {
  TEdge          *Edge1;
  TEdge          *Edge2;
  IntPoint        Pt;
};
}  // namespace ClipperLib

namespace om::polygon {
namespace {

constexpr ErrorRow<PolygonFaultKind> kRows[] = {
    {PolygonFaultKind::NonFinite, "polygon operand holds a coordinate that is not finite"},
    {PolygonFaultKind::SpanTooWide, "polygon operands span more than a grid can hold"},
    {PolygonFaultKind::Library, "polygon boolean operation failed: {0}"},
};

// The integer grid both operands share: point (x, y) sits at ((x - x0) s, (y - y0) s).
struct Grid {
  double x0 = 0.0;
  double y0 = 0.0;
  double scale = 1.0;

  ClipperLib::IntPoint to_grid(const std::array<double, 2>& p) const {
    // Finite and within [0, 2^kGridBits] by construction of the grid, so the casts are exact.
    return {static_cast<ClipperLib::cInt>(std::llround((p[0] - x0) * scale)),
            static_cast<ClipperLib::cInt>(std::llround((p[1] - y0) * scale))};
  }
  std::array<double, 2> from_grid(const ClipperLib::IntPoint& p) const {
    return {x0 + static_cast<double>(p.X) / scale, y0 + static_cast<double>(p.Y) / scale};
  }
};

template <class Visit>
void for_each_ring(const Polygon& polygon, Visit&& visit) {
  visit(polygon.exterior);
  for (const wire::Ring& hole : polygon.interiors) visit(hole);
}

// The common box of everything fed to it, then the grid over that box.
struct Extent {
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  bool finite = true;

  void take(const std::array<double, 2>& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) finite = false;
    lo_x = std::min(lo_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_x = std::max(hi_x, p[0]);
    hi_y = std::max(hi_y, p[1]);
  }
  void take(const wire::Ring& ring) {
    for (const auto& p : ring) take(p);
  }
  void take(const Polygon& polygon) {
    for_each_ring(polygon, [&](const wire::Ring& ring) { take(ring); });
  }
  void take(std::span<const Polygon> polygons) {
    for (const Polygon& p : polygons) take(p);
  }

  // Checks every coordinate, then fits the grid to the box.
  Result<Grid, PolygonFault> grid() const {
    if (!finite) return fail(PolygonFault::non_finite());
    Grid g;
    if (!(lo_x <= hi_x)) return g;  // no vertex at all
    g.x0 = lo_x;
    g.y0 = lo_y;
    const double span = std::max(hi_x - lo_x, hi_y - lo_y);
    if (!std::isfinite(span)) return fail(PolygonFault::span_too_wide());
    if (span > 0.0) {
      int exponent = 0;
      (void)std::frexp(span, &exponent);  // span < 2^exponent
      // span * 2^(kGridBits - exponent) < 2^kGridBits; the exponent stays where 2^e is a normal double.
      const int e = std::clamp(kGridBits - exponent, -1000, 1000);
      g.scale = std::ldexp(1.0, e);
    }
    return g;
  }
};

Result<Grid, PolygonFault> fit_grid(std::span<const Polygon> subject, const Polygon& clip) {
  Extent extent;
  extent.take(subject);
  extent.take(clip);
  return extent.grid();
}

// ---- the library under a memory reserve ----
//
// Clipper's Execute catches every exception and answers false, which reads as a fault of the
// input; and its intersection step deletes each node it has processed, then, when an exception
// meets it, deletes the whole list again. So an allocation must not fail inside Execute: a
// `MemoryReserve` gives the first failure room to go on, the answer of a run that ran short is
// thrown away, and the call ends in std::bad_alloc.
//
// The reserve covers the rest of an operation after its first failure. Measured inside Execute
// (rings clipped by a rectangle, unions of overlapping rings, crossing stars): the peak is 25 to
// 130 bytes per input vertex where the answer has about as many vertices as the input, about 230
// where crossings give it 2.5 times as many, so 256 bytes a vertex. The floor covers any small
// operation whole. The cap stays below glibc's 32 MiB ceiling of the dynamic mmap threshold: a
// block that size comes from the heap after the first one, for tens of nanoseconds, where a mapped
// block costs two system calls per operation.
constexpr std::size_t kReservePerVertex = 256;
constexpr std::size_t kReserveFloor = std::size_t{64} << 10;
constexpr std::size_t kReserveCap = std::size_t{16} << 20;

std::size_t reserve_bytes(std::size_t vertices) {
  return std::clamp(vertices < kReserveCap / kReservePerVertex ? vertices * kReservePerVertex
                                                               : kReserveCap,
                    kReserveFloor, kReserveCap);
}

// The library keeps what a failure inside Execute must reach private; an explicit instantiation
// may name private members, so `reach(Tag{})` hands each one out.
template <class Tag, typename Tag::type Member>
struct Reach {
  friend typename Tag::type reach(Tag) { return Member; }
};
struct IntersectListOf {
  using type = ClipperLib::IntersectList ClipperLib::Clipper::*;
  friend type reach(IntersectListOf);
};
struct JoinsOf {
  using type = ClipperLib::JoinList ClipperLib::Clipper::*;
  friend type reach(JoinsOf);
};
struct GhostJoinsOf {
  using type = ClipperLib::JoinList ClipperLib::Clipper::*;
  friend type reach(GhostJoinsOf);
};
struct ClearJoinsOf {
  using type = void (ClipperLib::Clipper::*)();
  friend type reach(ClearJoinsOf);
};
struct ClearGhostJoinsOf {
  using type = void (ClipperLib::Clipper::*)();
  friend type reach(ClearGhostJoinsOf);
};
struct SortedEdgesOf {
  using type = ClipperLib::TEdge* ClipperLib::Clipper::*;
  friend type reach(SortedEdgesOf);
};
struct SwapInSortedOf {
  using type = void (ClipperLib::Clipper::*)(ClipperLib::TEdge*, ClipperLib::TEdge*);
  friend type reach(SwapInSortedOf);
};
template struct Reach<IntersectListOf, &ClipperLib::Clipper::m_IntersectList>;
template struct Reach<JoinsOf, &ClipperLib::Clipper::m_Joins>;
template struct Reach<GhostJoinsOf, &ClipperLib::Clipper::m_GhostJoins>;
template struct Reach<ClearJoinsOf, &ClipperLib::Clipper::ClearJoins>;
template struct Reach<ClearGhostJoinsOf, &ClipperLib::Clipper::ClearGhostJoins>;
template struct Reach<SortedEdgesOf, &ClipperLib::Clipper::m_SortedEdges>;
template struct Reach<SwapInSortedOf, &ClipperLib::Clipper::SwapPositionsInSEL>;

// When a second allocation fails (the reserve spent), an exception does run through Execute; this
// subclass keeps it from freeing anything twice and frees what the library leaves behind.
class Clipper final : public ClipperLib::Clipper {
 public:
  ~Clipper() override {
    // Records an exception carried out of Execute past their disposal.
    DisposeAllOutRecs();
  }

  // Hands the library every ring of `polygons` as `role`, counting their vertices for the run's
  // reserve. AddPath holds a ring's edges in an array of its own until it appends the array to
  // the library's list; a growth of the list that failed there would lose the array, so the list
  // has room for every ring first.
  void add(std::span<const Polygon> polygons, ClipperLib::PolyType role, const Grid& grid) {
    std::size_t rings = 0;
    for (const Polygon& p : polygons) rings += 1 + p.interiors.size();
    m_edges.reserve(m_edges.size() + rings);
    for (const Polygon& p : polygons) {
      for_each_ring(p, [&](const wire::Ring& ring) {
        if (ring.empty()) return;
        path_.clear();
        for (const auto& point : ring) path_.push_back(grid.to_grid(point));
        vertices_ += path_.size();
        // A ring with fewer than three distinct corners encloses nothing; the library says so by
        // refusing it, which changes no answer.
        (void)AddPath(path_, role, true);
      });
    }
  }

  // Execute under a reserve sized for the vertices added: false is a fault of the library; a run
  // that ran short of memory throws std::bad_alloc, its answer discarded.
  bool execute(ClipperLib::ClipType type, ClipperLib::PolyTree& tree,
               ClipperLib::PolyFillType subject_fill, ClipperLib::PolyFillType clip_fill) {
    const std::size_t vertices = vertices_;
    // The library appends what it has just made with `new` to these lists; a growth that failed
    // there would lose the object. Room for one entry per input vertex first covers most runs.
    m_PolyOuts.reserve(vertices);
    (this->*reach(JoinsOf{})).reserve(vertices);
    (this->*reach(GhostJoinsOf{})).reserve(vertices);
    (this->*reach(IntersectListOf{})).reserve(vertices);
    MemoryReserve reserve(reserve_bytes(vertices));
    reserve.before_throwing(&Clipper::forget_intersections, this);
    reserve_ = &reserve;  // read only inside Execute, while `reserve` lives
    bool done = false;
    try {
      done = Execute(type, tree, subject_fill, clip_fill);
    } catch (...) {
      // Whatever a run that ran short throws, memory is what it lacked.
      if (reserve.ran_short()) throw std::bad_alloc();
      throw;
    }
    if (reserve.ran_short()) throw std::bad_alloc();
    return done;
  }

 protected:
  bool ExecuteInternal() override {
    bool done = false;
    try {
      done = ClipperLib::Clipper::ExecuteInternal();
    } catch (...) {
      // Thrown from the joining step, past the library's own disposal of its joins.
      (this->*reach(ClearJoinsOf{}))();
      (this->*reach(ClearGhostJoinsOf{}))();
      throw;
    }
    // A run that ran short is discarded: no tree is built for it.
    return done && !(reserve_ && reserve_->ran_short());
  }

 private:
  // The intersection step (ProcessIntersections) builds its node list, then processes it in
  // order, deleting each node after its edges are swapped in the active list; met by an exception
  // in either, its catch deletes every node of the list. While the list is built, that frees each
  // node once. While it is processed, the list's first `processed` nodes are already freed: they
  // are forgotten, and the catch frees the rest.
  static void forget_intersections(void* self) noexcept {
    Clipper& clipper = *static_cast<Clipper*>(self);
    ClipperLib::IntersectList& list = clipper.*reach(IntersectListOf{});
    if (list.empty()) return;
    const std::size_t processed = clipper.processed_intersections();
    std::fill(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(processed), nullptr);
  }

  // How many nodes of a non-empty list the step has processed (and deleted); the whole list when
  // the step's state is not as 6.4.2 leaves it, which loses the unprocessed ones and frees none
  // twice. Reads only edges and nodes not yet freed, allocates nothing.
  //
  // A list of one node is processed without the sorted list (left null), before any deletion.
  // Otherwise the sorted list holds, while the list is built, an order still being bubble-sorted
  // (the pair whose node was being made out of order); while it is processed, the order every
  // node's swap gives, sorted by x at the beam's top. Each node swaps one adjacent pair and the
  // swaps of the first k nodes take the active list's order at the start to one order of its own
  // (each removes one inversion), so undoing the nodes' swaps from the last, on the sorted list,
  // meets the active list's order after exactly the unprocessed ones.
  std::size_t processed_intersections() {
    using ClipperLib::TEdge;
    const ClipperLib::IntersectList& list = this->*reach(IntersectListOf{});
    TEdge* const sorted = this->*reach(SortedEdgesOf{});
    if (!sorted) return list.size() == 1 ? 0 : list.size();
    std::size_t sorted_edges = 0;
    for (const TEdge* e = sorted; e; e = e->NextInSEL, ++sorted_edges) {
      if (e->NextInSEL && e->Curr.X > e->NextInSEL->Curr.X) return 0;  // still being built
    }
    std::size_t active_edges = 0;
    std::size_t differ = 0;  // edges followed by another edge in the two orders
    for (const TEdge* e = m_ActiveEdges; e; e = e->NextInAEL, ++active_edges) {
      differ += e->NextInSEL != e->NextInAEL;
    }
    if (sorted_edges != active_edges) return list.size();
    auto differs = [](const TEdge* e) { return e && e->NextInSEL != e->NextInAEL; };
    std::size_t k = list.size();
    while (differ != 0 && k > 0) {
      TEdge* const a = list[k - 1]->Edge1;
      TEdge* const b = list[k - 1]->Edge2;
      TEdge* before = nullptr;
      if (a->NextInSEL == b) {
        before = a->PrevInSEL;
      } else if (b->NextInSEL == a) {
        before = b->PrevInSEL;
      } else {
        return list.size();  // not a pair the step swapped
      }
      // Only these three edges change what follows them.
      differ -= differs(before) + differs(a) + differs(b);
      (this->*reach(SwapInSortedOf{}))(a, b);
      differ += differs(before) + differs(a) + differs(b);
      --k;
    }
    return differ == 0 ? k : list.size();
  }

  ClipperLib::Path path_;  // one ring's grid points, on its way to the library
  std::size_t vertices_ = 0;
  MemoryReserve* reserve_ = nullptr;
};

wire::Ring ring_of(const ClipperLib::Path& contour, const Grid& grid) {
  wire::Ring ring;
  ring.reserve(contour.size() + 1);
  for (const auto& p : contour) ring.push_back(grid.from_grid(p));
  if (!ring.empty()) ring.push_back(ring.front());
  return ring;
}

// Each outer contour with its holes, in the tree's order; islands inside a hole follow the
// polygon whose hole holds them. An explicit stack: nesting depth is the input's to choose.
std::vector<Polygon> read_tree(const ClipperLib::PolyTree& tree, const Grid& grid) {
  std::vector<Polygon> out;
  std::vector<const ClipperLib::PolyNode*> stack;
  auto push_reversed = [&](const ClipperLib::PolyNodes& nodes) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back(*it);
  };
  push_reversed(tree.Childs);
  std::vector<const ClipperLib::PolyNode*> islands;
  while (!stack.empty()) {
    const ClipperLib::PolyNode* outer = stack.back();
    stack.pop_back();
    Polygon polygon;
    polygon.exterior = ring_of(outer->Contour, grid);
    islands.clear();
    for (const ClipperLib::PolyNode* hole : outer->Childs) {
      polygon.interiors.push_back(ring_of(hole->Contour, grid));
      islands.insert(islands.end(), hole->Childs.begin(), hole->Childs.end());
    }
    out.push_back(std::move(polygon));
    for (auto it = islands.rbegin(); it != islands.rend(); ++it) stack.push_back(*it);
  }
  return out;
}


ClipperLib::PolyFillType fill_type(FillRule rule) {
  return rule == FillRule::NonZero ? ClipperLib::pftNonZero : ClipperLib::pftEvenOdd;
}

ClipperLib::ClipType clip_type(BooleanOp op) {
  switch (op) {
    case BooleanOp::Intersection: return ClipperLib::ctIntersection;
    case BooleanOp::Union: return ClipperLib::ctUnion;
    case BooleanOp::Difference: return ClipperLib::ctDifference;
  }
  return ClipperLib::ctUnion;
}

// Twice the signed shoelace area of a closed grid path, exact while the path has fewer than
// 2^20 vertices on a 2^52 grid (each term below 2^106).
__int128 twice_area(const ClipperLib::Path& path) {
  __int128 sum = 0;
  const std::size_t n = path.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = path[i];
    const auto& b = path[(i + 1) % n];
    sum += static_cast<__int128>(a.X) * b.Y - static_cast<__int128>(b.X) * a.Y;
  }
  return sum;
}

double abs_double(__int128 v) { return static_cast<double>(v < 0 ? -v : v); }

// |area| of an input ring on the grid, under the area rule: fewer than three positions, or first
// and last apart, count zero.
double ring_grid_area(const wire::Ring& ring, const Grid& grid, ClipperLib::Path& path) {
  if (ring.size() < 3 || ring.front() != ring.back()) return 0.0;
  path.clear();
  for (const auto& p : ring) path.push_back(grid.to_grid(p));
  return abs_double(twice_area(path));
}

double subject_grid_area(std::span<const Polygon> polygons, const Grid& grid) {
  ClipperLib::Path path;
  double twice = 0.0;
  for (const Polygon& p : polygons) {
    twice += ring_grid_area(p.exterior, grid, path);
    for (const wire::Ring& hole : p.interiors) twice -= ring_grid_area(hole, grid, path);
  }
  return twice / 2.0 / grid.scale / grid.scale;
}

double tree_grid_area(const ClipperLib::PolyTree& tree, const Grid& grid) {
  double twice = 0.0;
  for (const ClipperLib::PolyNode* node = tree.GetFirst(); node; node = node->GetNext()) {
    const double a = abs_double(twice_area(node->Contour));
    twice += node->IsHole() ? -a : a;
  }
  return twice / 2.0 / grid.scale / grid.scale;
}

double signed_ring_area(const wire::Ring& ring) {
  double sum = 0.0;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    sum += ring[i][0] * ring[i + 1][1] - ring[i + 1][0] * ring[i][1];
  }
  return sum / 2.0;
}

// ---- exact predicates on grid points ----

using GridPoint = ClipperLib::IntPoint;

int orientation(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
  const __int128 v = static_cast<__int128>(b.X - a.X) * (c.Y - a.Y) -
                     static_cast<__int128>(b.Y - a.Y) * (c.X - a.X);
  return (v > 0) - (v < 0);
}

bool on_segment(const GridPoint& a, const GridPoint& b, const GridPoint& p) {
  return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
         p.Y <= std::max(a.Y, b.Y);
}

// Closed segments [a, b] and [c, d] share a point (degenerate segments are points).
bool segments_meet(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
  const int o1 = orientation(a, b, c), o2 = orientation(a, b, d);
  const int o3 = orientation(c, d, a), o4 = orientation(c, d, b);
  if (o1 != o2 && o3 != o4 && o1 * o2 <= 0 && o3 * o4 <= 0) {
    if (o1 != 0 || o2 != 0) return true;
  }
  if (o1 == 0 && on_segment(a, b, c)) return true;
  if (o2 == 0 && on_segment(a, b, d)) return true;
  if (o3 == 0 && on_segment(c, d, a)) return true;
  if (o4 == 0 && on_segment(c, d, b)) return true;
  return false;
}

struct GridBox {
  ClipperLib::cInt lo_x = std::numeric_limits<ClipperLib::cInt>::max(), lo_y = lo_x;
  ClipperLib::cInt hi_x = std::numeric_limits<ClipperLib::cInt>::min(), hi_y = hi_x;
  void take(const GridPoint& p) {
    lo_x = std::min(lo_x, p.X);
    lo_y = std::min(lo_y, p.Y);
    hi_x = std::max(hi_x, p.X);
    hi_y = std::max(hi_y, p.Y);
  }
  bool meets(const GridBox& o) const {
    return lo_x <= o.hi_x && o.lo_x <= hi_x && lo_y <= o.hi_y && o.lo_y <= hi_y;
  }
};

// A chain of grid points (a ring, closed by its repeated first point, or an open path, or one
// point) with its box.
struct Chain {
  ClipperLib::Path points;
  GridBox box;
};

Chain chain_of(std::span<const std::array<double, 2>> points, const Grid& grid) {
  Chain c;
  c.points.reserve(points.size());
  for (const auto& p : points) {
    c.points.push_back(grid.to_grid(p));
    c.box.take(c.points.back());
  }
  return c;
}

bool chains_meet(const Chain& a, const Chain& b) {
  if (a.points.empty() || b.points.empty() || !a.box.meets(b.box)) return false;
  const std::size_t na = a.points.size() == 1 ? 1 : a.points.size() - 1;
  const std::size_t nb = b.points.size() == 1 ? 1 : b.points.size() - 1;
  for (std::size_t i = 0; i < na; ++i) {
    const GridPoint& p = a.points[i];
    const GridPoint& q = a.points[a.points.size() == 1 ? i : i + 1];
    GridBox sa;
    sa.take(p);
    sa.take(q);
    if (!sa.meets(b.box)) continue;
    for (std::size_t j = 0; j < nb; ++j) {
      const GridPoint& r = b.points[j];
      const GridPoint& t = b.points[b.points.size() == 1 ? j : j + 1];
      if (segments_meet(p, q, r, t)) return true;
    }
  }
  return false;
}

// Crossings of the ray from p towards +x with a closed ring's edges (p on no edge).
int crossings(const Chain& ring, const GridPoint& p) {
  if (ring.points.size() < 2 || p.Y < ring.box.lo_y || p.Y > ring.box.hi_y || p.X > ring.box.hi_x) {
    return 0;
  }
  int count = 0;
  for (std::size_t i = 0; i + 1 < ring.points.size(); ++i) {
    const GridPoint& a = ring.points[i];
    const GridPoint& b = ring.points[i + 1];
    if ((a.Y > p.Y) == (b.Y > p.Y)) continue;
    // The crossing lies right of p when p is on the left of the upward edge.
    const int o = a.Y < b.Y ? orientation(a, b, p) : orientation(b, a, p);
    if (o > 0) ++count;
  }
  return count;
}

bool inside_even_odd(std::span<const Chain> rings, const GridPoint& p) {
  int count = 0;
  for (const Chain& r : rings) count += crossings(r, p);
  return (count & 1) != 0;
}

}  // namespace

std::string PolygonFault::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(what_)});
}

Result<std::vector<Polygon>, PolygonFault> clip_polygons(std::span<const Polygon> subject,
                                                         const Polygon& clip, BooleanOp op) {
  if (op == BooleanOp::Intersection && subject.empty()) return std::vector<Polygon>{};
  auto grid = fit_grid(subject, clip);
  if (!grid.ok()) return fail(std::move(grid).error());
  const Grid& g = grid.value();
  try {
    Clipper clipper;
    clipper.add(subject, ClipperLib::ptSubject, g);
    clipper.add({&clip, 1}, ClipperLib::ptClip, g);
    ClipperLib::PolyTree tree;
    const ClipperLib::ClipType type =
        op == BooleanOp::Intersection ? ClipperLib::ctIntersection : ClipperLib::ctUnion;
    if (!clipper.execute(type, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd)) {
      return fail(PolygonFault::library("the operation did not complete"));
    }
    return read_tree(tree, g);
  } catch (const ClipperLib::clipperException& e) {
    return fail(PolygonFault::library(e.what()));
  }
}

}  // namespace om::polygon

namespace om::polygon {

Result<BooleanResult, PolygonFault> boolean_op(Operand subject, Operand clip, BooleanOp op) {
  Extent extent;
  extent.take(subject.polygons);
  extent.take(clip.polygons);
  auto grid = extent.grid();
  if (!grid.ok()) return fail(std::move(grid).error());
  const Grid& g = grid.value();
  BooleanResult out;
  out.subject_area = subject_grid_area(subject.polygons, g);
  if (op == BooleanOp::Intersection && (subject.polygons.empty() || clip.polygons.empty())) {
    return out;
  }
  try {
    Clipper clipper;
    clipper.add(subject.polygons, ClipperLib::ptSubject, g);
    clipper.add(clip.polygons, ClipperLib::ptClip, g);
    ClipperLib::PolyTree tree;
    if (!clipper.execute(clip_type(op), tree, fill_type(subject.fill), fill_type(clip.fill))) {
      return fail(PolygonFault::library("the operation did not complete"));
    }
    out.result_area = tree_grid_area(tree, g);
    out.polygons = read_tree(tree, g);
    return out;
  } catch (const ClipperLib::clipperException& e) {
    return fail(PolygonFault::library(e.what()));
  }
}

Result<std::vector<Polygon>, PolygonFault> union_nonzero(std::span<const Polygon> polygons) {
  auto r = boolean_op({polygons, FillRule::NonZero}, {{}, FillRule::NonZero}, BooleanOp::Union);
  if (!r.ok()) return fail(std::move(r).error());
  return std::move(r.value().polygons);
}

void orient_polygons(std::span<Polygon> polygons) {
  for (Polygon& p : polygons) {
    if (signed_ring_area(p.exterior) < 0.0) std::reverse(p.exterior.begin(), p.exterior.end());
    for (wire::Ring& hole : p.interiors) {
      if (signed_ring_area(hole) > 0.0) std::reverse(hole.begin(), hole.end());
    }
  }
}

double polygons_area(std::span<const Polygon> polygons) {
  auto ring_area = [](const wire::Ring& r) {
    if (r.size() < 3 || r.front() != r.back()) return 0.0;
    return std::fabs(signed_ring_area(r));
  };
  double total = 0.0;
  for (const Polygon& p : polygons) {
    double a = ring_area(p.exterior);
    for (const wire::Ring& hole : p.interiors) a -= ring_area(hole);
    total += a;
  }
  return total;
}

bool intersects(const PointSet& a, std::span<const Polygon> b) {
  if (b.empty() || (a.points.empty() && a.paths.empty() && a.polygons.empty())) return false;
  Extent extent;
  for (const auto& p : a.points) extent.take(p);
  for (const wire::Ring& r : a.paths) extent.take(r);
  extent.take(a.polygons);
  extent.take(b);
  auto grid = extent.grid();
  if (!grid.ok()) return false;
  const Grid& g = grid.value();

  std::vector<Chain> a_chains;   // every piece of a: points, paths, rings
  std::vector<Chain> a_rings;    // a's polygon rings only
  for (const auto& p : a.points) a_chains.push_back(chain_of({&p, 1}, g));
  for (const wire::Ring& r : a.paths) a_chains.push_back(chain_of(r, g));
  for (const Polygon& p : a.polygons) {
    for_each_ring(p, [&](const wire::Ring& r) {
      if (!r.empty()) a_rings.push_back(chain_of(r, g));
    });
  }
  a_chains.insert(a_chains.end(), a_rings.begin(), a_rings.end());
  std::vector<Chain> b_rings;
  for (const Polygon& p : b) {
    for_each_ring(p, [&](const wire::Ring& r) {
      if (!r.empty()) b_rings.push_back(chain_of(r, g));
    });
  }
  GridBox a_box, b_box;
  for (const Chain& c : a_chains) {
    if (!c.points.empty()) { a_box.take({c.box.lo_x, c.box.lo_y}); a_box.take({c.box.hi_x, c.box.hi_y}); }
  }
  for (const Chain& c : b_rings) {
    b_box.take({c.box.lo_x, c.box.lo_y});
    b_box.take({c.box.hi_x, c.box.hi_y});
  }
  if (a_chains.empty() || b_rings.empty() || !a_box.meets(b_box)) return false;
  // Boundaries that meet, then one vertex of each piece inside the other side.
  for (const Chain& x : a_chains) {
    for (const Chain& y : b_rings) {
      if (chains_meet(x, y)) return true;
    }
  }
  for (const Chain& x : a_chains) {
    if (!x.points.empty() && inside_even_odd(b_rings, x.points.front())) return true;
  }
  for (const Chain& y : b_rings) {
    if (!y.points.empty() && inside_even_odd(a_rings, y.points.front())) return true;
  }
  return false;
}

}  // namespace om::polygon
