// Wrappers of the rectangle-union group. Both hold the interpreter lock: the sweep is one pass.

#include <array>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "rect_union/rect_union.h"

namespace om::py {

OM_FUNCTION_DOC(rect_union_decompose, "(clip, rectangles)",
                "The part of the clip rectangle [west, south, east, north] that the union of the\n"
                "rectangles (a flat list, four numbers each) covers, as disjoint pieces, four\n"
                "numbers each, x-major then by y. Thin strips and edges within the set's slab\n"
                "tolerance are fused and snapped to the clip.") {
  // The clip must convert as exactly four numbers; the rectangles come as one flat list of
  // numbers.
  const auto clip = args.get<std::array<double, 4>>("clip");
  const auto rectangles = args.get<std::vector<double>>("rectangles");
  // The sweep runs with the lock held; a refusal from the decomposer is raised through unwrap.
  auto pieces = rect_union::rect_union_decompose(clip, rectangles);
  return to_list(unwrap(std::move(pieces)), [](double v) { return to_float(v); });
}

OM_FUNCTION_DOC(rect_union_slab_tolerance_deg, "(rectangles)",
                "The fusion tolerance in degrees that a set of rectangles earns: the spread of\n"
                "their widths, capped at 1e-4.") {
  const auto rectangles = args.get<std::vector<double>>("rectangles");
  // The tolerance is computed from the same flat list, so a caller can see what decomposition will
  // fuse.
  return to_float(unwrap(rect_union::rect_union_slab_tolerance_deg(rectangles)));
}

}  // namespace om::py
