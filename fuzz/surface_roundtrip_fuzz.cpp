// Surface results written back and read again: any document the surface reader takes (JSON or an
// OMBF frame) is re-encoded as a schema 2 frame and as a columns blob; whatever the writers
// accept reads back through the frame route with the same columns, and a schema 2 frame always
// re-encodes (the writer never refuses what its own reader took).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_archive/surface_result.h"
#include "surface_archive/surface_schema2.h"
#include "surface_columns_blob/surface_columns_blob.h"
#include "surface_columns_check.h"

using om::fuzz::require;
using om::surface_archive::SurfaceResultColumns;

namespace {

SurfaceResultColumns read_back(std::span<const std::uint8_t> frame) {
  auto read = om::surface_archive::read_surface_result(frame, {});
  require(read.ok());
  auto* c = std::get_if<SurfaceResultColumns>(&read.value());
  require(c != nullptr);
  om::fuzz::check_surface_columns(*c);
  require(!c->fields_json.has_value());
  return std::move(*c);
}

bool same_float(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The columns a frame carries: everything but the root text, the fields text and, for a blob,
// the triangles. A cell without a value reads back without one, whatever its bits held.
void require_same_columns(const SurfaceResultColumns& a, const SurfaceResultColumns& b, bool triangles) {
  require(a.ids == b.ids && a.origin == b.origin && a.u_axis == b.u_axis && a.v_axis == b.v_axis);
  require(a.grid_size == b.grid_size && a.area == b.area && a.mean == b.mean && a.peak == b.peak);
  require(a.nu == b.nu && a.nv == b.nv && a.value_offsets == b.value_offsets);
  require(a.cell_area_state == b.cell_area_state);
  require(om::surface_values_dtype(a.values) == om::surface_values_dtype(b.values));
  const std::size_t cells = om::surface_values_count(a.values);
  for (std::size_t i = 0; i < cells; ++i) {
    const bool valid = om::surface_value_is_valid(a.values, i);
    require(valid == om::surface_value_is_valid(b.values, i));
    if (valid) require(same_float(om::surface_values_at(a.values, i), om::surface_values_at(b.values, i)));
  }
  if (const auto* i16 = std::get_if<om::I16Values>(&a.values)) {
    require(i16->divisor == std::get<om::I16Values>(b.values).divisor);
  }
  require(a.cell_area.size() == b.cell_area.size());
  for (std::size_t i = 0; i < a.cell_area.size(); ++i) require(same_float(a.cell_area[i], b.cell_area[i]));
  if (triangles) {
    require(a.cell_tris_state == b.cell_tris_state);
    require(a.triangles.has_value() == b.triangles.has_value());
    if (a.triangles) {
      require(a.triangles->offsets == b.triangles->offsets && a.triangles->mask == b.triangles->mask);
      require(a.triangles->values.size() == b.triangles->values.size());
      for (std::size_t i = 0; i < a.triangles->values.size(); ++i) {
        require(same_float(a.triangles->values[i], b.triangles->values[i]));
      }
    }
  }
}

bool any_state(const std::vector<std::uint8_t>& states, std::uint8_t s) {
  for (const std::uint8_t x : states) {
    if (x == s) return true;
  }
  return false;
}

om::surface_join::SurfaceJoin join_of(const SurfaceResultColumns& c) {
  om::surface_join::SurfaceJoin j;
  j.id_offsets.push_back(0);
  for (const std::string& id : c.ids) {
    j.id_text += id;
    j.id_offsets.push_back(static_cast<std::uint32_t>(j.id_text.size()));
  }
  for (std::size_t k = 0; k < c.ids.size(); ++k) {
    j.origin.insert(j.origin.end(), c.origin[k].begin(), c.origin[k].end());
    j.u_axis.insert(j.u_axis.end(), c.u_axis[k].begin(), c.u_axis[k].end());
    j.v_axis.insert(j.v_axis.end(), c.v_axis[k].begin(), c.v_axis[k].end());
    if (c.has_extra_fields[k] != 0) j.extras.push_back({static_cast<std::uint32_t>(k), "{}"});
  }
  j.grid_size = c.grid_size;
  j.area = c.area;
  j.mean = c.mean;
  j.peak = c.peak;
  j.nu = c.nu;
  j.nv = c.nv;
  j.cell_offsets = c.value_offsets;
  j.values = c.values;
  if (any_state(c.cell_area_state, om::surface_archive::kMemberList)) j.cell_area = c.cell_area;
  j.cell_area_state = c.cell_area_state;
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = om::surface_archive::read_surface_result({data, size}, {});
  if (!read.ok()) return 0;
  const auto* c = std::get_if<SurfaceResultColumns>(&read.value());
  if (c == nullptr) return 0;
  om::fuzz::check_surface_columns(*c);

  auto frame = om::surface_archive::encode_surface_schema2(*c);
  if (!c->fields_json.has_value()) require(frame.ok());
  if (frame.ok()) {
    const SurfaceResultColumns back = read_back(frame.value().span());
    require_same_columns(*c, back, true);
    require(om::json::parse(back.root_json).ok());
  }

  auto blob = om::surface_columns_blob::encode_surface_columns_blob(join_of(*c), std::string_view("k"));
  if (blob.ok()) {
    const SurfaceResultColumns back = read_back(blob.value().span());
    require_same_columns(*c, back, false);
    auto root = om::json::parse(back.root_json);
    require(root.ok());
    const auto key = root.value().root().find("layout-key");
    require(key.has_value() && key->as_string() == "k");
  } else {
    // Only what a blob has no place for is refused (extra fields, a null cell area), or a row the
    // frame route would refuse.
    bool row_refused = false;
    for (std::size_t k = 0; k < c->ids.size(); ++k) {
      const std::array<double, 4> row{c->grid_size[k], c->area[k], c->mean[k], c->peak[k]};
      row_refused = row_refused || !om::surface_archive::check_surface_row(c->ids[k], row).ok();
    }
    require(row_refused || any_state(c->has_extra_fields, 1) ||
            any_state(c->cell_area_state, om::surface_archive::kMemberNull));
  }
  return 0;
}
