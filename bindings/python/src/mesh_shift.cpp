// Wrapper of drop to grade: packed meshes moved vertically, with the lock released for the pass.

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "convert/mesh_shift.h"
#include "functions.h"

namespace om::py {

// The output bytes object is allocated under the lock with the input's size; the kernel then
// writes the shifted coordinates into it while unlocked, and the per-mesh shifts become a list of
// floats.
OM_FUNCTION_DOC(drop_to_grade, "(coordinates, offsets)",
                "(bytes, removed): each packed mesh moved vertically so its lowest z is 0, and\n"
                "the z subtracted per mesh (0.0 where untouched). Runs without the interpreter\n"
                "lock.") {
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const auto offsets = args.get<std::vector<std::uint32_t>>("offsets");
  // The byte count must hold whole f64 values, e.g. 24 bytes is three doubles, one x, y, z vertex.
  unwrap(convert::check_whole_f64(coordinates.size));
  FreshBytes out = fresh_bytes(coordinates.size);
  auto removed = without_gil(
      [&] { return convert::drop_to_grade(coordinates.span(), offsets, out.data); });
  const std::vector<double> shifts = unwrap(std::move(removed));
  Ref list = to_list(shifts, [](double v) { return to_float(v); });
  return tuple_of(std::move(out.object), std::move(list));
}

}  // namespace om::py
