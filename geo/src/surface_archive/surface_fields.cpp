/*
 * Gives the per-surface fields text, borrowing the fields_json the columns already carry, or else
 * writing it from the header columns as compact JSON in the canonical float layout.
 */
#include "surface_archive/surface_fields.h"

#include "json/compact_writer.h"

namespace om::surface_archive {

FieldsText surface_fields_json(const SurfaceResultColumns& c) {
  // The returned view points into c.fields_json and is valid only while those columns live
  // unchanged.
  if (c.fields_json) return {std::string_view(*c.fields_json)};
  std::string out;
  // About 200 bytes per surface is only a starting size; the string grows past it as needed.
  out.reserve(2 + c.surface_count() * 200);
  json::CompactStream w(out, text::FloatLayout::Canonical);
  const auto vector = [&](std::string_view name, const std::array<double, 3>& v) {
    w.key(name);
    w.begin_array();
    for (double x : v) w.f64(x);
    w.end_array();
  };
  const auto number = [&](std::string_view name, double x) {
    w.key(name);
    w.f64(x);
  };
  w.begin_array();
  for (std::size_t i = 0; i < c.surface_count(); ++i) {
    w.begin_array();
    w.string(c.ids[i]);
    w.begin_object();
    vector("origin", c.origin[i]);
    vector("u-axis", c.u_axis[i]);
    vector("v-axis", c.v_axis[i]);
    number("grid-size", c.grid_size[i]);
    number("area", c.area[i]);
    number("mean", c.mean[i]);
    number("peak", c.peak[i]);
    w.key("nu");
    w.u64(c.nu[i]);
    w.key("nv");
    w.u64(c.nv[i]);
    // Only the presence of a cell-area list is recorded, with the number 0 standing in for the
    // areas.
    if (c.cell_area_state[i] == kMemberList) {
      w.key("cell-area");
      w.u64(0);
    }
    w.end_object();
    w.end_array();
  }
  w.end_array();
  return {std::move(out)};
}

}  // namespace om::surface_archive
