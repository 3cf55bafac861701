// Wrappers of the mesh shifts: translating a JSON mesh list, dropping packed meshes to grade.

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "convert/mesh_shift.h"
#include "functions.h"

namespace om::py {

OM_FUNCTION_DOC(translate_meshes, "(meshes_json, origin_x, origin_y, destination_x, destination_y)",
  "A JSON mesh list moved by (destination - origin) in x and y; each mesh written as\n"
  "{mesh_id, coordinates, indices}.") {
  // Arguments are read by position, in signature order.
  const Text meshes = args.get<Text>(0);
  const double ox = args.get<double>(1), oy = args.get<double>(2);
  const double dx = args.get<double>(3), dy = args.get<double>(4);
  // The shift is destination minus origin: origin (10, 0) and destination (15, -2) move every x by
  // +5 and every y by -2.
  return to_str(unwrap(convert::translate_meshes(meshes.text, ox, oy, dx, dy)));
}

OM_FUNCTION_DOC(drop_to_grade, "(coordinates, offsets)",
  "(bytes, removed): each packed mesh moved vertically so its lowest z is 0, and the z\n"
  "subtracted per mesh (0.0 where untouched). Runs without the interpreter lock.") {
  const Bytes coordinates = args.get<Bytes>(0);
  const auto offsets = args.get<std::vector<std::uint32_t>>(1);
  // A length that is not a whole number of f64 values is refused before any output buffer is
  // allocated.
  unwrap(convert::check_whole_f64(coordinates.size));
  // The output is the same size as the input; the kernel writes into `out.data` while the lock is
  // released.
  FreshBytes out = fresh_bytes(coordinates.size);
  auto removed = without_gil(
      [&] { return convert::drop_to_grade(coordinates.span(), offsets, out.data); });
  // One shift per packed mesh, returned as floats next to the new bytes.
  const std::vector<double> shifts = unwrap(std::move(removed));
  Ref list = to_list(shifts, [](double v) { return to_float(v); });
  return tuple_of(std::move(out.object), std::move(list));
}

}  // namespace om::py
