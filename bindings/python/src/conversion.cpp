// Wrappers of the mesh shifts: translating a JSON mesh list, dropping packed meshes to grade.

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "convert/mesh_shift.h"
#include "functions.h"

namespace om::py {

OM_FUNCTION(translate_meshes,
            "(meshes_json, origin_x, origin_y, destination_x, destination_y)") {
  const Text meshes = args.get<Text>(0);
  const double ox = args.get<double>(1), oy = args.get<double>(2);
  const double dx = args.get<double>(3), dy = args.get<double>(4);
  return to_str(unwrap(convert::translate_meshes(meshes.text, ox, oy, dx, dy)));
}

OM_FUNCTION(drop_to_grade, "(coordinates, offsets)") {
  const Bytes coordinates = args.get<Bytes>(0);
  const auto offsets = args.get<std::vector<std::uint32_t>>(1);
  unwrap(convert::check_whole_f64(coordinates.size));
  FreshBytes out = fresh_bytes(coordinates.size);
  auto removed = without_gil(
      [&] { return convert::drop_to_grade(coordinates.span(), offsets, out.data); });
  const std::vector<double> shifts = unwrap(std::move(removed));
  Ref list = to_list(shifts, [](double v) { return to_float(v); });
  return tuple_of(std::move(out.object), std::move(list));
}

}  // namespace om::py
