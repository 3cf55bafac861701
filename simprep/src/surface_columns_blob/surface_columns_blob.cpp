/*
 * Encodes a joined surface run as one surface schema 2 frame. encode_blob first refuses a join
 * with extra surface fields, then checks every column length against the surface count n and the
 * cell count C. It builds the root JSON while the join is still whole, assembles the writer's
 * column record, and hands the record and a values view to encode_surface_schema2. The three
 * public overloads all go through the templated encode_blob: a const join is copied, a moved join
 * lends its columns, and the FrameOutput form takes the value column from the caller. The length
 * checks come before assembly so that its unchecked indexing stays in bounds.
 */
#include "surface_columns_blob/surface_columns_blob.h"

#include <cmath>
#include <utility>
#include <variant>

#include "json/compact_writer.h"
#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_schema2.h"

namespace om::surface_columns_blob {

using surface_archive::SurfaceResultColumns;
using surface_archive::SurfaceValuesView;
using surface_join::SurfaceJoin;

namespace {

// A byte of the form 10xxxxxx is a UTF-8 continuation byte, so an end there cuts a character in
// two. For example, "é" is 0xC3 0xA9, and end 1 points at 0xA9. An end equal to the text size is
// the end of the text and passes.
bool splits_character(std::string_view text, std::uint32_t end) {
  return end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u;
}

// The ids are n consecutive cuts of the text from 0; the first bad end tells how many are whole.
Status<ColumnsBlobError> check_id_table(const SurfaceJoin& join, std::size_t n) {
  const std::vector<std::uint32_t>& ends = join.id_offsets;
  // An offsets vector with fewer than two entries holds no ids, so {0} and {} both count as 0.
  const std::size_t ids = ends.size() < 2 ? 0 : ends.size() - 1;
  if (ids != n) return fail(ColumnsBlobError::column_length("ids", ids, n));
  if (n == 0) return Ok{};
  // A first end other than 0 means no id is whole, so 0 is reported.
  if (ends[0] != 0) return fail(ColumnsBlobError::column_length("ids", 0, n));
  for (std::size_t r = 0; r < n; ++r) {
    const std::uint32_t end = ends[r + 1];
    if (end < ends[r] || end > join.id_text.size() || splits_character(join.id_text, end)) {
      // r is the number of whole ids before the bad one. For example, offsets {0, 3, 2} with n = 2
      // fail at r = 1 and give ("ids", 1, 2).
      return fail(ColumnsBlobError::column_length("ids", r, n));
    }
  }
  return Ok{};
}

// This is only a lower bound: longer columns pass, and assemble_columns takes just their first n
// or 3n entries.
Status<ColumnsBlobError> at_least(std::string_view column, std::size_t entries, std::uint64_t expected) {
  if (entries < expected) return fail(ColumnsBlobError::column_length(column, entries, expected));
  return Ok{};
}

// Surface j's vector is entries 3j..3j+2, so j = 2 reads entries 6, 7 and 8. The 3n length check
// must run first.
std::array<double, 3> triple(const std::vector<double>& column, std::size_t j) {
  return {column[3 * j], column[3 * j + 1], column[3 * j + 2]};
}

// Step 3: the column record of the schema 2 writer, every column copied once; a join the caller
// gives up lends its cell columns instead of copying them.
template <class Join>
Result<SurfaceResultColumns, ColumnsBlobError> assemble_columns(Join&& join, std::string root_json) {
  const std::size_t n = join.surface_count();
  SurfaceResultColumns c;
  c.root_json = std::move(root_json);
  // The first n states are copied. The length check guarantees at least n are there.
  c.cell_area_state.assign(join.cell_area_state.begin(), join.cell_area_state.begin() + static_cast<std::ptrdiff_t>(n));
  for (const std::uint8_t state : c.cell_area_state) {
    if (state > surface_archive::kMemberList) return fail(ColumnsBlobError::cell_area_state(state));
  }
  c.ids.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    // Each id is the substring of id_text at its offset with length end minus start. The id table
    // check keeps these in range.
    c.ids.emplace_back(join.id_text, join.id_offsets[r], join.id_offsets[r + 1] - join.id_offsets[r]);
  }
  // Each forward names a different member, so with a moved join only that member is taken, and
  // later reads of origin, grid_size and the rest still see intact columns.
  c.values = std::forward<Join>(join).values;
  // The writer never reads the offsets: a frame's are the running sums of nu x nv.
  c.value_offsets = std::forward<Join>(join).cell_offsets;
  c.cell_area = std::forward<Join>(join).cell_area;
  c.origin.reserve(n);
  c.u_axis.reserve(n);
  c.v_axis.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    c.origin.push_back(triple(join.origin, j));
    c.u_axis.push_back(triple(join.u_axis, j));
    c.v_axis.push_back(triple(join.v_axis, j));
  }
  const auto first_n = [n](const auto& column) {
    return std::vector(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(n));
  };
  c.grid_size = first_n(join.grid_size);
  c.area = first_n(join.area);
  c.mean = first_n(join.mean);
  c.peak = first_n(join.peak);
  c.nv = first_n(join.nv);
  // nu is taken whole because its size is n by definition.
  c.nu = std::forward<Join>(join).nu;
  // Every surface is marked with no extras and no cell triangles, since extras were refused
  // earlier and the triangle table is not written.
  c.has_extra_fields.assign(n, 0);
  c.cell_tris_state.assign(n, surface_archive::kMemberAbsent);
  return c;
}

}  // namespace

Status<ColumnsBlobError> check_column_lengths(const SurfaceJoin& join) {
  return check_column_lengths(join, surface_archive::surface_values_view(join.values));
}

Status<ColumnsBlobError> check_column_lengths(const SurfaceJoin& join, const SurfaceValuesView& values) {
  const std::size_t n = join.surface_count();
  if (auto r = check_id_table(join, n); !r) return r;
  // n is widened to 64 bits before the multiply so that 3n cannot wrap.
  const std::uint64_t n3 = 3 * std::uint64_t{n};
  for (const auto& [name, column] : {std::pair{"origin", &join.origin}, std::pair{"u_axis", &join.u_axis},
                                     std::pair{"v_axis", &join.v_axis}}) {
    if (auto r = at_least(name, column->size(), n3); !r) return r;
  }
  for (const auto& [name, column] : {std::pair{"grid_size", &join.grid_size}, std::pair{"area", &join.area},
                                     std::pair{"mean", &join.mean}, std::pair{"peak", &join.peak}}) {
    if (auto r = at_least(name, column->size(), n); !r) return r;
  }
  if (auto r = at_least("nv", join.nv.size(), n); !r) return r;
  if (auto r = at_least("cell_area_state", join.cell_area_state.size(), n); !r) return r;
  const std::uint64_t cells = surface_archive::values_view_count(values);
  if (const auto* i16 = std::get_if<surface_archive::I16ValuesView>(&values)) {
    // The validity bitmap has one bit per cell, rounded up to whole bytes: C = 17 needs 3 bytes.
    if (auto r = at_least("valid", i16->valid.size(), (cells + 7) / 8); !r) return r;
  }
  for (std::size_t j = 0; j < n; ++j) {
    // A single surface with state 2 is enough to require per-cell areas, so the check returns at
    // the first one. cell_area must then hold at least C entries.
    if (join.cell_area_state[j] == surface_archive::kMemberList) return at_least("cell_area", join.cell_area.size(), cells);
  }
  return Ok{};
}

std::string blob_root_json(const SurfaceJoin& join, std::optional<std::string_view> layout_key) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("min-legend");
  w.f64(join.min_legend);
  w.key("max-legend");
  w.f64(join.max_legend);
  w.key("sensor-count");
  w.u64(join.sensor_count);
  w.key("aggregates");
  // An empty accumulator still writes an object, so the aggregates key always has an object value.
  if (join.aggregates.empty()) {
    w.json_text(R"({"buildings":{}})");
  } else {
    std::string aggregates;
    join.aggregates.write(aggregates);
    w.json_text(aggregates);
  }
  // Without a key the layout-key member is left out altogether.
  if (layout_key) {
    w.key("layout-key");
    w.string(*layout_key);
  }
  w.end_object();
  return out;
}

namespace {

// `host_values`, when given, is the value column in place of the join's.
template <class Join>
Status<ColumnsBlobError> encode_blob(Join&& join, const SurfaceValuesView* host_values,
                                     std::optional<std::string_view> layout_key, binary_frame::FrameOutput& out) {
  if (!join.extras.empty()) return fail(ColumnsBlobError::extra_fields());
  // With a host column, the lengths are judged against that column and not the join's own.
  const SurfaceValuesView checked = host_values ? *host_values : surface_archive::surface_values_view(join.values);
  if (auto r = check_column_lengths(join, checked); !r) return fail(std::move(r).error());
  // The root is built before the join is forwarded, because assembly may move columns out of it.
  std::string root = blob_root_json(join, layout_key);
  auto columns = assemble_columns(std::forward<Join>(join), std::move(root));
  if (!columns) return fail(std::move(columns).error());
  // The join's own column may have moved into the record: its view is taken again there.
  const SurfaceValuesView values =
      host_values ? *host_values : surface_archive::surface_values_view(columns.value().values);
  // A writer refusal becomes an Encoder error that carries only the writer's message text.
  if (auto r = surface_archive::encode_surface_schema2(columns.value(), values, out); !r) {
    return fail(ColumnsBlobError::encoder(r.error().message()));
  }
  return Ok{};
}

template <class Join>
Result<RawBuffer, ColumnsBlobError> encode_blob(Join&& join, std::optional<std::string_view> layout_key) {
  binary_frame::BufferFrameOutput out;
  if (auto r = encode_blob(std::forward<Join>(join), nullptr, layout_key, out); !r) return fail(std::move(r).error());
  // The buffer holds the whole frame only when encoding succeeded. On a refusal it is never
  // returned.
  return std::move(out.buffer);
}

}  // namespace

Result<RawBuffer, ColumnsBlobError> encode_surface_columns_blob(const SurfaceJoin& join,
                                                               std::optional<std::string_view> layout_key) {
  // Join deduces as const SurfaceJoin&, so every forward copies and the caller's join is left
  // untouched.
  return encode_blob(join, layout_key);
}

Result<RawBuffer, ColumnsBlobError> encode_surface_columns_blob(SurfaceJoin&& join,
                                                               std::optional<std::string_view> layout_key) {
  return encode_blob(std::move(join), layout_key);
}

Status<ColumnsBlobError> encode_surface_columns_blob(surface_join::SurfaceJoin&& join,
                                                     const SurfaceValuesView& values,
                                                     std::optional<std::string_view> layout_key,
                                                     binary_frame::FrameOutput& out) {
  // The caller's view is passed by address, so it is used both for the length checks and for the
  // written value column.
  return encode_blob(std::move(join), &values, layout_key, out);
}

}  // namespace om::surface_columns_blob
