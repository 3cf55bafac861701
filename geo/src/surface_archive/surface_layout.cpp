/*
 * Turns the checked surface entries and the buffers shared by one document into the column record.
 * Per-cell columns (values, cell areas) come out of `gather_cell_column`, which hands a buffer
 * over whole when the surfaces tile it and otherwise copies each surface's span, filling surfaces
 * without a list with the missing value. Per-surface header columns and state bytes are pushed in
 * entry order. The entries' ids and field slices are joined into one JSON array text. The triangle
 * table is built only when at least one surface carries `cell-tris`. `entries` and `headers` must
 * be parallel, index for index.
 */
#include "surface_archive/surface_layout.h"

#include <bit>
#include <cassert>

#include "json/string_escape.h"

namespace om::surface_archive {

// `tiles` stays true only while every span is present and starts where the previous one ended;
// `total` is the cell count that sizes the copied column.
std::vector<double> gather_cell_column(std::vector<double>&& buffer, std::span<const ColumnSpan> spans) {
  bool tiles = true;
  std::size_t at = 0;
  std::uint64_t total = 0;
  for (const ColumnSpan& s : spans) {
    tiles = tiles && s.present && s.start == at;
    at = s.end;
    total += s.cells;
  }
  // The spans must also end exactly at the buffer's end. An empty span list tiles only an empty
  // buffer.
  tiles = tiles && at == buffer.size();
  // Example: spans {present, 0, 3, 3} and {present, 3, 5, 2} over a 5-number buffer tile it, so
  // the buffer itself is returned with no copy.
  if (tiles) {
    std::vector<double> column = std::move(buffer);
    column.shrink_to_fit();
    return column;
  }
  // Otherwise the column is rebuilt span by span. With the second span absent, the column is the
  // first span's 3 numbers followed by 2 missing values.
  std::vector<double> column;
  column.reserve(static_cast<std::size_t>(total));
  const double missing = std::bit_cast<double>(kMissingF64Bits);
  for (const ColumnSpan& s : spans) {
    if (s.present) {
      assert(s.end <= buffer.size() && s.end - s.start == s.cells);
      column.insert(column.end(), buffer.begin() + static_cast<std::ptrdiff_t>(s.start),
                    buffer.begin() + static_cast<std::ptrdiff_t>(s.end));
    } else {
      column.insert(column.end(), static_cast<std::size_t>(s.cells), missing);
    }
  }
  // The buffer's storage is released here, since the column now holds its own copy.
  std::vector<double>().swap(buffer);
  return column;
}

namespace {

// A present list (Array or BadElement) maps to the list byte and Null to the null byte. Every
// other state, WrongType included, maps to absent.
std::uint8_t list_state_byte(const NumberList& l) {
  if (l.present()) return kMemberList;
  return l.state == ListState::Null ? kMemberNull : kMemberAbsent;
}

std::uint8_t triangle_state_byte(const TriangleList& l) {
  if (l.present()) return kMemberList;
  return l.state == TriangleListState::Null ? kMemberNull : kMemberAbsent;
}

}  // namespace

SurfaceResultColumns lay_out_surface_columns(std::string root_json, std::vector<SurfaceEntry> entries,
                                             std::vector<SurfaceHeader> headers,
                                             SurfaceReadBuffers buffers) {
  // `value_offsets` holds the running end of each surface's cells. For cell counts 4 and 6 it is
  // 4, 10.
  const std::size_t n = entries.size();
  SurfaceResultColumns out;
  out.value_offsets.reserve(n + 1);
  std::vector<ColumnSpan> value_spans(n), area_spans(n);
  std::uint64_t cells = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = headers[i].cell_count;
    cells += c;
    out.value_offsets.push_back(static_cast<std::uint32_t>(cells));
    const SurfaceEntry& e = entries[i];
    value_spans[i] = {e.values.present(), e.values.start, e.values.end, c};
    area_spans[i] = {e.cell_area.present(), e.cell_area.start, e.cell_area.end, c};
  }
  out.values = F64Values{gather_cell_column(std::move(buffers.values), value_spans)};
  {
    // Cell areas are gathered as doubles in the shared way, then narrowed one by one to the float
    // column.
    std::vector<double> areas = gather_cell_column(std::move(buffers.cell_areas), area_spans);
    out.cell_area.resize(areas.size());
    for (std::size_t k = 0; k < areas.size(); ++k) out.cell_area[k] = static_cast<float>(areas[k]);
  }

  out.ids.reserve(n);
  for (auto* v : {&out.origin, &out.u_axis, &out.v_axis}) v->reserve(n);
  for (auto* v : {&out.grid_size, &out.area, &out.mean, &out.peak}) v->reserve(n);
  out.nu.reserve(n);
  out.nv.reserve(n);
  out.cell_area_state.reserve(n);
  out.cell_tris_state.reserve(n);
  out.has_extra_fields.reserve(n);
  bool any_tris = false;
  // Starts at 2 for the outer brackets. Each entry adds 4 for '[', ',', ']' and a separating comma
  // (one more than needed for the first), plus its escaped id and its field slice. The total only
  // sizes the reservation.
  std::size_t fields_bytes = 2;
  for (std::size_t i = 0; i < n; ++i) {
    SurfaceEntry& e = entries[i];
    const SurfaceHeader& h = headers[i];
    out.origin.push_back({positive_zero(h.origin[0]), positive_zero(h.origin[1]),
                          positive_zero(h.origin[2])});
    out.u_axis.push_back(h.u_axis);
    out.v_axis.push_back(h.v_axis);
    out.grid_size.push_back(h.grid_size);
    out.area.push_back(h.area);
    out.mean.push_back(h.mean);
    out.peak.push_back(h.peak);
    out.nu.push_back(h.nu);
    out.nv.push_back(h.nv);
    out.cell_area_state.push_back(list_state_byte(e.cell_area));
    out.cell_tris_state.push_back(triangle_state_byte(e.cell_tris));
    any_tris = any_tris || e.cell_tris.present();
    out.has_extra_fields.push_back(e.has_extra_fields ? 1 : 0);
    // The `fields_start`/`fields_end` slice is counted here by its length, matching what the
    // append below copies.
    fields_bytes += 4 + json::json_string_length(e.id) + (e.fields_end - e.fields_start);
  }

  // The text is laid out as [[id,fields],[id,fields],...]. Each slice is pasted unchanged from the
  // shared fields text, so it must already be JSON text.
  std::string fields;
  fields.reserve(fields_bytes);
  fields.push_back('[');
  for (std::size_t i = 0; i < n; ++i) {
    const SurfaceEntry& e = entries[i];
    if (i > 0) fields.push_back(',');
    fields.push_back('[');
    json::append_json_string(fields, e.id);
    fields.push_back(',');
    fields.append(buffers.fields, e.fields_start, e.fields_end - e.fields_start);
    fields.push_back(']');
  }
  fields.push_back(']');
  out.fields_json = take_json_text(std::move(fields));
  std::string().swap(buffers.fields);

  // The offsets start at 0 and gain one end per cell. When every present list holds its surface's
  // cell count, the offsets reach `cells` + 1 entries.
  if (any_tris) {
    TriangleTable t;
    t.offsets.reserve(static_cast<std::size_t>(cells) + 1);
    t.mask.reserve(static_cast<std::size_t>(cells));
    t.offsets.push_back(0);
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const TriangleList& l = entries[i].cell_tris;
      // This only sizes the reservation. It assumes a surface's cells sit next to each other in
      // the triangle-number buffer, from its first cell's start to its last cell's end.
      if (l.present() && l.end > l.start) {
        numbers += buffers.cells[l.end - 1].end - buffers.cells[l.start].start;
      }
    }
    t.values.reserve(numbers);
    for (std::size_t i = 0; i < n; ++i) {
      const TriangleList& l = entries[i].cell_tris;
      // A surface without a list gets `cell_count` empty cells: repeated offsets at the current
      // length, each with mask 0.
      if (!l.present()) {
        const auto len = static_cast<std::uint32_t>(t.values.size());
        t.offsets.insert(t.offsets.end(), static_cast<std::size_t>(headers[i].cell_count), len);
        t.mask.insert(t.mask.end(), static_cast<std::size_t>(headers[i].cell_count), 0);
        continue;
      }
      // Each recorded cell's numbers are copied, then its end offset and its mask (1 for a list, 0
      // for null) are pushed.
      for (std::size_t k = l.start; k < l.end; ++k) {
        const TriangleCell& c = buffers.cells[k];
        t.values.insert(t.values.end(), buffers.triangle_numbers.begin() + c.start,
                        buffers.triangle_numbers.begin() + c.end);
        t.offsets.push_back(static_cast<std::uint32_t>(t.values.size()));
        t.mask.push_back(c.mask);
      }
    }
    out.triangles = std::move(t);
  }

  // The ids are moved only now, because the fields text above still read them.
  for (SurfaceEntry& e : entries) out.ids.push_back(std::move(e.id));
  out.root_json = std::move(root_json);
  return out;
}

}  // namespace om::surface_archive
