/*
 * Checks with require that one surface column record holds together: value offsets start at zero,
 * have one entry more than ids and rise per row by nu times nv cells; each per-row column has one
 * entry per id; values and cell areas match the cell count; triangle offsets end at their value
 * count; and both JSON texts are valid UTF-8.
 */
#pragma once
// The invariants every surface column record keeps, whichever route built it.

#include "fuzz_check.h"
#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_fields.h"
#include "text/utf8_valid.h"

namespace om::fuzz {

inline void check_surface_columns(const surface_archive::SurfaceResultColumns& c) {
  const std::size_t n = c.ids.size();
  require(c.value_offsets.size() == n + 1 && c.value_offsets[0] == 0);
  for (std::size_t i = 0; i < n; ++i) {
    require(c.value_offsets[i] <= c.value_offsets[i + 1]);
    // Compared in 64 bits, so a row with nu 3 and nv 4 needs offsets exactly 12 apart.
    require(std::uint64_t{c.value_offsets[i + 1] - c.value_offsets[i]} ==
            std::uint64_t{c.nu[i]} * c.nv[i]);
    require(c.grid_size[i] > 0 && c.cell_area_state[i] <= 2 && c.cell_tris_state[i] <= 2);
  }
  for (const auto* v : {&c.origin, &c.u_axis, &c.v_axis}) require(v->size() == n);
  for (const auto* v : {&c.grid_size, &c.area, &c.mean, &c.peak}) require(v->size() == n);
  require(c.nu.size() == n && c.nv.size() == n && c.has_extra_fields.size() == n);
  const std::size_t cells = c.cell_count();
  require(surface_values_count(c.values) == cells && c.cell_area.size() == cells);
  if (c.triangles) {
    require(c.triangles->offsets.size() == cells + 1 && c.triangles->mask.size() == cells);
    require(c.triangles->offsets.back() == c.triangles->values.size());
  }
  require(text::utf8_valid(c.root_json));
  require(text::utf8_valid(surface_archive::surface_fields_json(c).view()));
}

}  // namespace om::fuzz
