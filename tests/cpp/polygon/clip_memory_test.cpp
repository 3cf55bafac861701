// Polygon booleans under failed allocations: each allocation of a call fails in turn, alone or
// with every later one, and the call must end in std::bad_alloc or give the answer of a run
// without a failure. Another answer, a PolygonFault or an abort is a memory failure mistaken for
// a fault of the input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "polygon/clip_polygons.h"
#include "support/failing_allocations.h"

namespace om::polygon {
namespace {

Polygon star(double cx, double cy, double outer, double inner, int points, double turn) {
  Polygon p;
  for (int k = 0; k < 2 * points; ++k) {
    const double r = k % 2 == 0 ? outer : inner;
    const double a = turn + M_PI * k / points;
    p.exterior.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  p.exterior.push_back(p.exterior.front());
  return p;
}

Polygon band_with_hole() {
  Polygon p;
  p.exterior = {{-6, -2}, {8, -2}, {8, 3}, {-6, 3}, {-6, -2}};
  p.interiors = {{{-1, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}}};
  return p;
}

Polygon rect(double x0, double y0, double x1, double y1) {
  Polygon p;
  p.exterior = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  return p;
}

// Two stars and a band with a hole: their edges cross some forty times, so the library's
// intersection step has work in many of its scan beams. A block sharing part of the band's edge
// gives the joining step work.
const std::vector<Polygon>& subject() {
  static const std::vector<Polygon> s = {star(0, 0, 10, 4, 7, 0.1), band_with_hole(),
                                         rect(8, -1, 12, 2)};
  return s;
}
const Polygon& clip() {
  static const Polygon c = star(3, 1, 9, 3.5, 5, 0.3);
  return c;
}

void write_polygons(std::ostringstream& out, const std::vector<Polygon>& polygons) {
  out << std::hexfloat;
  for (const Polygon& p : polygons) {
    out << "polygon";
    for (const auto& q : p.exterior) out << ' ' << q[0] << ',' << q[1];
    for (const wire::Ring& hole : p.interiors) {
      out << " hole";
      for (const auto& q : hole) out << ' ' << q[0] << ',' << q[1];
    }
    out << '\n';
  }
}

std::string text(const Result<std::vector<Polygon>, PolygonFault>& r) {
  if (!r.ok()) return "fault: " + r.error().message();
  std::ostringstream out;
  write_polygons(out, r.value());
  return out.str();
}

std::string text(const Result<BooleanResult, PolygonFault>& r) {
  if (!r.ok()) return "fault: " + r.error().message();
  std::ostringstream out;
  out << std::hexfloat << r.value().subject_area << ' ' << r.value().result_area << '\n';
  write_polygons(out, r.value().polygons);
  return out.str();
}

// Runs `call` with its nth allocation failing (Arm: FailNth or FailFrom), n = 1, 2, ... until a
// run meets no failure; returns the count of runs that ended in std::bad_alloc.
template <class Arm, class Call>
std::size_t expect_memory_or_exact(const Call& call, const std::string& label) {
  const std::string expected = text(call());
  EXPECT_EQ(expected.rfind("fault", 0), std::string::npos) << label << ": " << expected;
  std::size_t out_of_memory = 0;
  for (std::size_t n = 1;; ++n) {
    std::optional<decltype(call())> got;
    bool fired = false;
    {
      Arm arm(n);
      try {
        got.emplace(call());
      } catch (const std::bad_alloc&) {
        ++out_of_memory;
      }
      fired = arm.fired();
    }
    if (got) {
      const std::string answer = text(*got);
      EXPECT_TRUE(answer == expected) << label << ", allocation " << n << " gave another answer: "
                                      << answer.substr(0, 100);
      if (::testing::Test::HasFailure()) return out_of_memory;
    }
    if (!fired) {
      EXPECT_TRUE(got.has_value()) << label << ": a run without a failure threw";
      break;
    }
  }
  EXPECT_GT(out_of_memory, 0u) << label;
  return out_of_memory;
}

template <class Arm>
void every_operation_under() {
  for (const BooleanOp op : {BooleanOp::Intersection, BooleanOp::Union}) {
    expect_memory_or_exact<Arm>([&] { return clip_polygons(subject(), clip(), op); },
                                "clip_polygons, op " + std::to_string(static_cast<int>(op)));
    if (::testing::Test::HasFailure()) return;
  }
  for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Intersection, BooleanOp::Difference}) {
    for (const FillRule fill : {FillRule::EvenOdd, FillRule::NonZero}) {
      const std::vector<Polygon> cutter = {clip()};
      expect_memory_or_exact<Arm>(
          [&] { return boolean_op({subject(), fill}, {cutter, fill}, op); },
          "boolean_op, op " + std::to_string(static_cast<int>(op)) + ", fill " +
              std::to_string(static_cast<int>(fill)));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Rectangles: where their edges meet, one of the two is level, so no run makes an intersection
// node. A failure in that step while another handler is installed would free nodes twice before
// the run could see the handler gone.
const std::vector<Polygon>& level_subject() {
  static const std::vector<Polygon> s = {rect(0, 0, 4, 4), rect(2, 1, 7, 3), band_with_hole()};
  return s;
}

void drop_new_handler() { std::set_new_handler(nullptr); }

// Other code of the process replaces the new_handler during the run, just before an allocation
// fails: the run cannot tell that failure from a fault of its input, so it is memory.
struct FailWithHandlerDropped : test_alloc::FailNth {
  explicit FailWithHandlerDropped(std::size_t n) : FailNth(n) { before_failing(&drop_new_handler); }
};

TEST(ClipMemory, HandlerReplacedDuringTheRunIsMemoryErrorOrTheExactAnswer) {
  // Each later run's reserve installs its handler again.
  for (const BooleanOp op : {BooleanOp::Intersection, BooleanOp::Union}) {
    expect_memory_or_exact<FailWithHandlerDropped>(
        [&] { return clip_polygons(level_subject(), rect(1, -1, 5, 2), op); },
        "clip_polygons, op " + std::to_string(static_cast<int>(op)));
    if (::testing::Test::HasFailure()) return;
  }
  const std::vector<Polygon> cutter = {rect(1, -1, 5, 2)};
  expect_memory_or_exact<FailWithHandlerDropped>(
      [&] {
        return boolean_op({level_subject(), FillRule::NonZero}, {cutter, FillRule::NonZero},
                          BooleanOp::Difference);
      },
      "boolean_op, difference");
}

// A saw-tooth ring of `teeth` teeth between y = 0 and y = 1 on a base below, shifted by `dx`:
// with its copy shifted half a tooth, every slanted edge crosses two of the other's, so the
// crossings (about 4 a tooth) all lie in the one band between 0 and 1, as many as the library's
// node list has room for.
Polygon saw(int teeth, double dx) {
  Polygon p;
  for (int k = 0; k <= 2 * teeth; ++k) p.exterior.push_back({dx + k, k % 2 == 0 ? 0.0 : 1.0});
  p.exterior.push_back({dx + 2 * teeth, -1.0});
  p.exterior.push_back({dx, -1.0});
  p.exterior.push_back(p.exterior.front());
  return p;
}

// Memory that runs out for good while the band's nodes are processed: the nodes already
// processed were freed one by one, the rest must be freed once, and no block is left.
TEST(ClipMemory, MemoryThatRunsOutAmidManyCrossingsLosesNothing) {
  constexpr int kTeeth = 2500;
  const std::vector<Polygon> subject = {saw(kTeeth, 0.0)};
  const Polygon cutter = saw(kTeeth, 0.5);
  auto call = [&] { return clip_polygons(subject, cutter, BooleanOp::Intersection); };
  ASSERT_TRUE(call().ok());
  std::size_t allocations = 0;
  {
    test_alloc::FailNth count(std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(call().ok());
    allocations = count.seen();
  }
  constexpr std::size_t kSamples = 40;
  for (std::size_t j = 0; j < kSamples; ++j) {
    const std::size_t n = 1 + allocations * j / kSamples;
    const long before = test_alloc::live_blocks();
    bool out_of_memory = false;
    {
      test_alloc::FailFrom arm(n);
      try {
        (void)call();
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    EXPECT_TRUE(out_of_memory) << "allocation " << n << " of " << allocations;
    EXPECT_EQ(test_alloc::live_blocks(), before)
        << "blocks left after memory ran out from allocation " << n << " of " << allocations;
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ClipMemory, OneFailedAllocationIsMemoryErrorOrTheExactAnswer) {
  every_operation_under<test_alloc::FailNth>();
}

TEST(ClipMemory, MemoryThatRunsOutForGoodIsMemoryErrorOrTheExactAnswer) {
  every_operation_under<test_alloc::FailFrom>();
}

}  // namespace
}  // namespace om::polygon
