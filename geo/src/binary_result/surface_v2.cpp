/*
 * Reads and writes the schema-2 surface table, which carries the per-surface lists in frame
 * sections with roles 8 to 18 instead of in the metadata. read_surface_table checks the metadata
 * record, then the sections in role order: surface ids, sizes, flags, placements and rows, then
 * building ids with aggregate rows, then warnings. Along the way it builds cell_offsets as running
 * sums of cell counts. The later helpers read single placements and rows, render the aggregates as
 * JSON, and build the sections and building buffers on the writing side.
 */
#include "binary_result/surface_v2.h"

#include <cmath>
#include <cstring>

#include "binary_result/surface_checks.h"
#include "json/compact_writer.h"
#include "text/utf8_valid.h"

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

namespace {

ResultError table_error(std::string_view message) {
  return ResultError::metadata_invalid("surface table: " + std::string(message));
}

// Returns the first section with the role, or nullptr when none has it.
const FrameSection* find_role(std::span<const FrameSection> sections, std::uint16_t role) {
  for (const FrameSection& s : sections) {
    if (s.role == role) return &s;
  }
  return nullptr;
}

// True only when the section exists with this dtype and count and its bytes hold count elements,
// so indexed reads below count stay inside.
bool has(const FrameSection* s, SectionDtype dtype, std::uint64_t count) {
  return s != nullptr && s->dtype == dtype && s->count == count &&
         s->bytes.size() / binary_frame::dtype_width(dtype) >= count;
}

// memcpy reads an unaligned native-order value; i must be below the count that has() checked.
std::uint32_t u32_at(const FrameSection& s, std::uint64_t i) {
  std::uint32_t x;
  std::memcpy(&x, s.bytes.data() + 4 * i, 4);
  return x;
}

double f64_at(const FrameSection& s, std::uint64_t i) {
  double x;
  std::memcpy(&x, s.bytes.data() + 8 * i, 8);
  return x;
}

// Grows the buffer and writes v in native byte order at its old end.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

void append_f64(std::vector<std::uint8_t>& out, double v) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, &v, 8);
}

}  // namespace

Result<std::vector<std::string>, ResultError> read_string_table(
    std::span<const FrameSection> sections, std::uint16_t bytes_role, std::uint16_t offsets_role,
    std::uint64_t count, std::string_view name) {
  // count + 1 offsets are needed, so the one count at which that would wrap is refused first.
  if (count == UINT64_MAX) return fail(ResultError::shape_bound());
  const FrameSection* offsets = find_role(sections, offsets_role);
  const FrameSection* bytes = find_role(sections, bytes_role);
  if (!has(offsets, SectionDtype::U32, count + 1) || bytes == nullptr ||
      bytes->dtype != SectionDtype::U8) {
    return fail(ResultError::contract_mismatch());
  }
  const std::string n(name);
  // Offsets must start at 0, end at the byte length and never decrease, so each slice lies inside
  // the bytes. Example: count 2 with offsets 0, 3, 5 over "abcde" gives "abc" and "de".
  if (u32_at(*offsets, 0) != 0 || u32_at(*offsets, count) != bytes->bytes.size()) {
    return fail(table_error(n + " offsets do not span the bytes"));
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (u32_at(*offsets, i + 1) < u32_at(*offsets, i)) {
      return fail(table_error(n + " offsets are not ascending"));
    }
  }
  const auto* base = reinterpret_cast<const char*>(bytes->bytes.data());
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t a = u32_at(*offsets, i), b = u32_at(*offsets, i + 1);
    const std::string_view text(base + a, b - a);
    if (!text::utf8_valid(text)) return fail(table_error(n + " is not UTF-8"));
    texts.emplace_back(text);
  }
  return texts;
}

Result<SurfaceTable, ResultError> read_surface_table(std::string_view metadata_text,
                                                     std::span<const FrameSection> sections,
                                                     std::uint64_t max_cells) {
  auto read = read_metadata_record<SurfaceMetadataV2>(metadata_text);
  if (!read) return fail(std::move(read).error());
  SurfaceMetadataV2 m = std::move(read).value();
  if (auto r = check_surface_root_attributes(m.attributes.value, true); !r) return fail(r.error());
  SurfaceTable t;
  t.attributes = std::move(m.attributes.value);
  t.value_divisor = m.value_divisor;
  t.aggregates = m.aggregates;
  const std::uint64_t n = m.surface_count;

  auto ids = read_string_table(sections, 8, 9, n, "surface id");
  if (!ids) return fail(std::move(ids).error());
  t.surface_ids = std::move(ids).value();
  {
    TextSet seen;
    seen.reserve(t.surface_ids.size());
    for (const std::string& id : t.surface_ids) {
      if (id.empty()) return fail(table_error("surface ids must not be empty"));
      if (surface_id_seen(seen, id)) return fail(table_error("surface ids must be unique"));
    }
  }
  // Keeping n below 2^63 stops 2 * n from wrapping; the bound before the rows check does the same
  // for 4 * n.
  if (n > (std::uint64_t{1} << 63) - 1) return fail(ResultError::shape_bound());
  const FrameSection* sizes = find_role(sections, 10);
  const FrameSection* flags = find_role(sections, 11);
  if (!has(sizes, SectionDtype::U32, 2 * n) || !has(flags, SectionDtype::U8, n)) {
    return fail(ResultError::contract_mismatch());
  }
  std::uint64_t n9 = 0;
  if (__builtin_mul_overflow(n, std::uint64_t{9}, &n9)) return fail(ResultError::shape_bound());
  const FrameSection* placements = find_role(sections, 12);
  if (!has(placements, SectionDtype::F64, n9)) return fail(ResultError::contract_mismatch());
  if (n > (std::uint64_t{1} << 62) - 1) return fail(ResultError::shape_bound());
  const FrameSection* rows = find_role(sections, 13);
  if (!has(rows, SectionDtype::F64, 4 * n)) return fail(ResultError::contract_mismatch());
  t.sizes = *sizes;
  t.flags = *flags;
  t.placements = *placements;
  t.rows = *rows;

  for (std::uint64_t i = 0; i < n; ++i) {
    // Flags use only bits 0 and 1, so any byte above 3 is refused.
    if (flags->bytes[i] > 3) return fail(table_error("unknown surface flag"));
  }
  for (std::uint64_t i = 0; i < n9; ++i) {
    if (!std::isfinite(f64_at(*placements, i))) {
      return fail(table_error("surface placement must be finite"));
    }
  }
  t.cell_offsets.reserve(n + 1);
  t.cell_offsets.push_back(0);
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The product of two U32 always fits in 64 bits, so only the running sum needs the overflow
    // check. Example: sizes 2x3 and 4x1 give cell_offsets 0, 6, 10.
    const std::uint64_t cells = std::uint64_t{u32_at(*sizes, 2 * i)} * u32_at(*sizes, 2 * i + 1);
    if (__builtin_add_overflow(at, cells, &at) || at > kMaxTableBytes || at > max_cells) {
      return fail(ResultError::shape_bound());
    }
    t.cell_offsets.push_back(at);
  }

  if (!m.aggregates && m.building_count != 0) {
    return fail(table_error("buildings without aggregates"));
  }
  // Roles 14 to 16 are read even when there are no buildings, so they must still be present with
  // count zero.
  auto buildings = read_string_table(sections, 14, 15, m.building_count, "building id");
  if (!buildings) return fail(std::move(buildings).error());
  t.building_ids = std::move(buildings).value();
  {
    TextSet seen;
    seen.reserve(t.building_ids.size());
    for (const std::string& id : t.building_ids) {
      // Only repeated building ids are refused; empty ids are not refused here.
      if (surface_id_seen(seen, id)) return fail(table_error("building ids must be unique"));
    }
  }
  std::uint64_t b3 = 0;
  if (__builtin_mul_overflow(m.building_count, std::uint64_t{3}, &b3)) {
    return fail(ResultError::shape_bound());
  }
  const FrameSection* aggregates = find_role(sections, 16);
  // Three F64 per building, written out below as area, mean and peak.
  if (!has(aggregates, SectionDtype::F64, b3)) return fail(ResultError::contract_mismatch());
  t.building_aggregates = *aggregates;

  auto warnings = read_string_table(sections, 17, 18, m.warning_count, "warning");
  if (!warnings) return fail(std::move(warnings).error());
  t.warnings = std::move(warnings).value();
  return t;
}

// Nine doubles (72 bytes) for surface i; i must be below the checked surface count.
std::array<double, 9> surface_placement_at(const FrameSection& placements, std::size_t i) {
  std::array<double, 9> out;
  std::memcpy(out.data(), placements.bytes.data() + 72 * i, 72);
  return out;
}

// Four doubles (32 bytes) for surface i, bounded the same way.
std::array<double, 4> surface_row_at(const FrameSection& rows, std::size_t i) {
  std::array<double, 4> out;
  std::memcpy(out.data(), rows.bytes.data() + 32 * i, 32);
  return out;
}

std::string numbers_json(std::span<const double> values) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_array();
  for (double v : values) w.f64(v);
  w.end_array();
  return out;
}

// Root attributes are written first, then the generated members. Schema-2 root attributes named
// "aggregates" or "warnings" were already refused, so no key repeats. Example with one building b:
// {...,"aggregates":{"buildings":{"b":{"area":…,"mean":…,"peak":…}}}}.
std::string surface_aggregates_json(const SurfaceTable& table) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  if (!table.attributes.empty()) {
    for (const json::Member m : table.attributes.value().members()) {
      w.key(m.key);
      w.value(m.value);
    }
  }
  if (table.aggregates) {
    w.key("aggregates");
    w.begin_object();
    w.key("buildings");
    w.begin_object();
    for (std::size_t i = 0; i < table.building_ids.size(); ++i) {
      w.key(table.building_ids[i]);
      w.begin_object();
      static constexpr std::string_view kNames[3] = {"area", "mean", "peak"};
      for (std::size_t k = 0; k < 3; ++k) {
        w.key(kNames[k]);
        w.f64(f64_at(table.building_aggregates, 3 * i + k));
      }
      w.end_object();
    }
    w.end_object();
    w.end_object();
  }
  // "warnings" appears only when there is at least one warning.
  if (!table.warnings.empty()) {
    w.key("warnings");
    w.begin_array();
    for (const std::string& text : table.warnings) w.string(text);
    w.end_array();
  }
  w.end_object();
  return out;
}

// Each count is the byte length divided by the dtype width. Roles run 8 to 18 in the order
// expected_surface_roles lists them for schema 2.
std::vector<FrameSection> surface_v2_sections(const SurfaceTableBuffers& b) {
  const auto section = [](std::uint16_t role, SectionDtype dtype,
                          const std::vector<std::uint8_t>& bytes) {
    return FrameSection{role, dtype, bytes.size() / binary_frame::dtype_width(dtype), bytes};
  };
  return {section(8, SectionDtype::U8, b.id_bytes),
          section(9, SectionDtype::U32, b.id_ends),
          section(10, SectionDtype::U32, b.sizes),
          section(11, SectionDtype::U8, b.flags),
          section(12, SectionDtype::F64, b.placements),
          section(13, SectionDtype::F64, b.rows),
          section(14, SectionDtype::U8, b.building_id_bytes),
          section(15, SectionDtype::U32, b.building_id_ends),
          section(16, SectionDtype::F64, b.aggregate_rows),
          section(17, SectionDtype::U8, b.warning_bytes),
          section(18, SectionDtype::U32, b.warning_ends)};
}

Status<ResultError> push_building_aggregate(SurfaceTableBuffers& b, std::string_view id,
                                            double area, double mean, double peak) {
  // Checked before the append, so a refused id leaves the buffers as they were.
  if (id.size() > kMaxTableBytes - b.building_id_bytes.size()) {
    return fail(ResultError::shape_bound());
  }
  b.building_id_bytes.insert(b.building_id_bytes.end(), id.begin(), id.end());
  // The recorded end is the total byte length after this id, which gives the ascending offsets
  // that read_string_table requires.
  append_u32(b.building_id_ends, static_cast<std::uint32_t>(b.building_id_bytes.size()));
  append_f64(b.aggregate_rows, area);
  append_f64(b.aggregate_rows, mean);
  append_f64(b.aggregate_rows, peak);
  ++b.building_count;
  // Setting aggregates lets read_surface_table accept the buildings just added.
  b.aggregates = true;
  return Ok{};
}

}  // namespace om::result
