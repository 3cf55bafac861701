/*
 * Reads a surface merge job, given as flat byte buffers plus a JSON metadata document, into a
 * SurfaceJob that holds each surface's id, metadata, values and optional cell triangles.
 * check_job_buffers first requires whole 4-byte lanes in the offset and index buffers, and
 * read_surface_job accepts only its CheckedJobInput. read_surface_job checks every offset array,
 * the UTF-8 ids, the metadata's surfaces object and each surface's triangle slots before it copies
 * any surface values. Offsets are u32 arrays that cut one shared buffer into a window per surface.
 * Every refusal is reported as a failure of the surface "<job>".
 */
#include "area_surface/area_surface_batch.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_limits.h"
#include "text/utf8_valid.h"

namespace om::area_surface {
namespace {

struct BufferErrorRow {
  JobBufferError::Kind kind;
  std::string_view text;
};
constexpr BufferErrorRow kBufferErrorRows[] = {
    {JobBufferError::Kind::PartialU32, "{0} must contain complete little-endian u32 values"},
    {JobBufferError::Kind::PartialI32, "{0} must contain complete little-endian i32 values"},
};
// Both asserts tie the table's order to the enum, so message() can index the table by kind.
static_assert(std::size(kBufferErrorRows) == static_cast<std::size_t>(JobBufferError::Kind::Count));
static_assert(kBufferErrorRows[0].kind == JobBufferError::Kind::PartialU32 &&
              kBufferErrorRows[1].kind == JobBufferError::Kind::PartialI32);

// The reading's refusals name no surface: the job as a whole is refused.
SurfaceMergeError job_text(std::string text) {
  return SurfaceMergeError::surface_failed("<job>", std::move(text));
}

SurfaceMergeError unbounded(std::string_view name) {
  return job_text(std::string(name) + " offsets must bound every surface");
}

// `bytes` need not be 4-byte aligned: offsets and indices are read from one aligned copy.
template <class T>
std::vector<T> copy_lanes(ByteSpan bytes) {
  // The element count rounds down, dropping any partial lane; check_job_buffers has already
  // refused partial lanes in the offset and index buffers.
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// An offset array that cuts `total` elements into items: at least one entry, the first 0, the
// last `total`, and exactly count + 1 entries when the count is fixed.
bool check_offsets_bound(std::span<const std::uint32_t> offsets, std::optional<std::size_t> count,
                         std::uint64_t total) {
  // Only the ends and the length are checked here; window_at checks each pair of entries. Example:
  // {0,3,7} with total 7 and count 2 passes.
  if (offsets.empty()) return false;
  if (count && offsets.size() != *count + 1) return false;
  return offsets.front() == 0 && offsets.back() == total;
}

struct Window {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Entry i up to entry i + 1, when it lies inside `total` elements.
std::optional<Window> window_at(std::span<const std::uint32_t> offsets, std::size_t i,
                                std::uint64_t total) {
  const std::uint32_t a = offsets[i], b = offsets[i + 1];
  // A decreasing pair or an end past total is refused; in {0,5,3} the second window fails.
  if (a > b || b > total) return std::nullopt;
  return Window{a, b};
}

// The ids of the n surfaces, each a window of `ids` that must be UTF-8.
Result<std::vector<std::string_view>, SurfaceMergeError> surface_id_windows(
    ByteSpan ids, std::span<const std::uint32_t> id_offsets) {
  // id_offsets has at least one entry, because check_offsets_bound ran first.
  const std::size_t n = id_offsets.size() - 1;
  std::vector<std::string_view> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto w = window_at(id_offsets, i, ids.size());
    if (!w) return fail(unbounded("surface id"));
    // The ids remain views into the input buffer until read_surface_job copies each one into a
    // std::string.
    const std::string_view id(reinterpret_cast<const char*>(ids.data()) + w->begin, w->size());
    if (!text::utf8_valid(id)) return fail(job_text("surface ids must be UTF-8"));
    out.push_back(id);
  }
  return out;
}

std::vector<double> slice_surface_values(ByteSpan values, Window w) {
  std::vector<double> out(w.size());
  // 8 bytes per f64; the window was checked against the value count before this is called.
  if (!out.empty()) std::memcpy(out.data(), values.data() + w.begin * 8, w.size() * 8);
  return out;
}

// The triangle buffers as the reading sees them after their lengths are checked.
struct Triangles {
  // Raw bytes, copied with memcpy rather than read in place as doubles, so no alignment is needed.
  ByteSpan values;  // f64
  std::uint64_t value_count = 0;
  std::vector<std::uint32_t> offsets;
  std::vector<std::int32_t> cells;
  std::vector<std::uint32_t> cell_offsets;
  ByteSpan present;
};

// Checks one surface's cell indices and adds up what copying their slots would cost.
Status<SurfaceMergeError> check_cell_slots(const Triangles& t, Window cells,
                                           std::uint64_t& copied) {
  // A negative index marks a cell without triangles and is not an error. copied runs across all
  // surfaces, so the cap applies to the whole job.
  for (std::size_t k = cells.begin; k < cells.end; ++k) {
    const std::int32_t c = t.cells[k];
    if (c < 0) continue;
    const auto slot = static_cast<std::size_t>(c);
    // slot + 1 must also index offsets, because a slot's window ends at the next entry.
    if (slot + 1 >= t.offsets.size()) return fail(job_text("cell triangle slot is out of range"));
    const auto w = window_at(t.offsets, slot, t.value_count);
    if (!w) return fail(unbounded("cell triangle"));
    copied += w->size();
    if (copied > kMaxCopiedTriangleValues) {
      return fail(job_text("cell triangles copy more than 268435456 values"));
    }
  }
  return Ok{};
}

// One surface's cells, each a copy of the slot it names (checked by check_cell_slots).
CellTriangles cell_triangle_slots(const Triangles& t, Window cells, std::uint64_t copies) {
  // values is sized to the copies counted by check_cell_slots, so at never passes it. Example:
  // cells {2,-1}, with slot 2 holding 3 values, give offsets {0,3,3} and drawn {1,0}.
  CellTriangles out;
  out.values.resize(copies);
  out.offsets.reserve(cells.size() + 1);
  out.drawn.reserve(cells.size());
  out.offsets.push_back(0);
  std::size_t at = 0;
  for (std::size_t k = cells.begin; k < cells.end; ++k) {
    const std::int32_t c = t.cells[k];
    if (c < 0) {
      out.drawn.push_back(0);
    } else {
      const auto slot = static_cast<std::size_t>(c);
      const std::size_t begin = t.offsets[slot], n = t.offsets[slot + 1] - begin;
      if (n) std::memcpy(out.values.data() + at, t.values.data() + begin * 8, n * 8);
      at += n;
      out.drawn.push_back(1);
    }
    out.offsets.push_back(static_cast<std::uint32_t>(at));
  }
  return out;
}

// The root members besides "surfaces": aggregates, legends, sensor count, surface-grid version.
Status<SurfaceMergeError> read_job_root_fields(json::Value root, SurfaceJob& job) {
  if (const auto aggregates = root.find("aggregates")) {
    if (!aggregates->is_object()) return fail(job_text("surface aggregates must be an object"));
    // Aggregates are optional; the members are kept as they are, and they refer into job.document.
    for (const json::Member m : aggregates->members()) job.aggregates.push_back(m);
  }
  // A legend that is missing or not a number is left empty without a refusal.
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const auto v = root.find(key);
    if (v && v->is_number()) return v->to_f64();
    return std::nullopt;
  };
  job.min_legend = number("min-legend");
  job.max_legend = number("max-legend");
  // sensor-count and surfgrid-version are taken only as unsigned integers; any other kind leaves
  // the job's default value.
  if (const auto count = root.find("sensor-count"); count && count->kind() == json::Kind::U64) {
    job.sensor_count = count->as_u64();
  }
  if (const auto params = root.find("synth-params"); params && params->is_object()) {
    const auto version = params->find("surfgrid-version");
    if (version && version->kind() == json::Kind::U64 && version->as_u64() <= 0xFFFFFFFFu) {
      job.surfgrid_version = static_cast<std::uint32_t>(version->as_u64());
    }
  }
  return Ok{};
}

}  // namespace

std::string JobBufferError::message() const {
  return format_message(kBufferErrorRows[static_cast<std::size_t>(kind)].text, {buffer});
}

Result<CheckedJobInput, JobBufferError> check_job_buffers(const JobInput& input) {
  using enum JobBufferError::Kind;
  // Each buffer of u32 or i32 lanes must have a length that is a multiple of 4.
  if (input.id_offsets.size() % 4) return fail(JobBufferError{PartialU32, "surface id offsets"});
  if (input.value_offsets.size() % 4) return fail(JobBufferError{PartialU32, "value offsets"});
  if (const auto& t = input.triangles) {
    if (t->offsets.size() % 4) return fail(JobBufferError{PartialU32, "cell triangle offsets"});
    if (t->cells.size() % 4) return fail(JobBufferError{PartialI32, "cell indices"});
    if (t->cell_offsets.size() % 4) return fail(JobBufferError{PartialU32, "cell index offsets"});
  }
  return CheckedJobInput(input);
}

Result<json::OwnedValue, json::JsonError> parse_metadata_object(std::string_view text) {
  // The size is checked before any parsing.
  if (text.size() > json::kMaxDocumentBytes) {
    return fail(json::JsonError::without_position(json::JsonErrorCode::DocumentTooLarge));
  }
  json::RecordReader r(text, json::kDefaultMaxDepth);
  const int c = r.peek();
  bool ok = false;
  json::OwnedValue out;
  // A negative peek means no value at all; anything that does not start with '{' is refused as not
  // a map.
  if (c < 0) ok = r.eof_value();
  else if (c != '{') ok = r.invalid_type("a map");
  else ok = r.read_generic(out) && r.finish();
  if (!ok) return fail(r.take_error());
  return out;
}

Result<SurfaceJob, SurfaceMergeError> read_surface_job(const CheckedJobInput& checked) {
  const JobInput& in = checked.input();
  if (in.values.size() % 8) {
    return fail(job_text("values must contain complete little-endian f64 values"));
  }
  const auto id_offsets = copy_lanes<std::uint32_t>(in.id_offsets);
  if (!check_offsets_bound(id_offsets, std::nullopt, in.ids.size())) {
    return fail(unbounded("surface id"));
  }
  auto ids = surface_id_windows(in.ids, id_offsets);
  if (!ids) return fail(std::move(ids).error());
  // n comes from the id offsets, and every other per-surface array must match it.
  const std::size_t n = id_offsets.size() - 1;

  const std::uint64_t value_count = in.values.size() / 8;
  const auto value_offsets = copy_lanes<std::uint32_t>(in.value_offsets);
  if (!check_offsets_bound(value_offsets, n, value_count)) return fail(unbounded("value"));

  std::optional<Triangles> tris;
  if (in.triangles) {
    const JobTriangleBuffers& b = *in.triangles;
    if (b.values.size() % 8) {
      return fail(job_text("cell triangles must contain complete little-endian f64 values"));
    }
    // Presence is one byte per surface; a non-zero byte means that surface has cell triangles.
    if (b.present.size() != n) {
      return fail(job_text("cell triangle presence must name every surface"));
    }
    Triangles& t = tris.emplace();
    t.values = b.values;
    t.value_count = b.values.size() / 8;
    t.present = b.present;
    t.cells = copy_lanes<std::int32_t>(b.cells);
    t.cell_offsets = copy_lanes<std::uint32_t>(b.cell_offsets);
    if (!check_offsets_bound(t.cell_offsets, n, t.cells.size())) {
      return fail(unbounded("cell index"));
    }
    t.offsets = copy_lanes<std::uint32_t>(b.offsets);
    // The triangle slot offsets are not tied to n; cells may point at any slot inside them.
    if (!check_offsets_bound(t.offsets, std::nullopt, t.value_count)) {
      return fail(unbounded("cell triangle"));
    }
  }

  SurfaceJob job;
  auto document = parse_metadata_object(in.metadata_json);
  if (!document) return fail(job_text(document.error().message()));
  job.document = std::move(document).value();
  const json::Value root = job.document.value();
  const auto surfaces = root.find("surfaces");
  if (!surfaces || !surfaces->is_object()) {
    return fail(job_text("job metadata must contain a surfaces object"));
  }
  // An equal count, together with each id being found and then erased below, means each surface is
  // named once; a repeated id fails at its second lookup.
  if (surfaces->size() != n) {
    return fail(job_text("job metadata must name every surface exactly once"));
  }

  // Every check runs before anything is copied, so the copies are counted first.
  struct Planned {
    json::Value metadata;
    Window values;
    std::optional<Window> cells;
    std::uint64_t copies = 0;
  };
  std::vector<Planned> planned(n);
  flat_table::Map<std::string_view, json::Value> by_id;
  by_id.reserve(n);
  for (const json::Member m : surfaces->members()) by_id.emplace(m.key, m.value);
  std::uint64_t copied = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Planned& p = planned[i];
    const auto it = by_id.find(ids.value()[i]);
    if (it == by_id.end() || !it->second.is_object()) {
      return fail(job_text("job metadata is missing a surface"));
    }
    p.metadata = it->second;
    // Erasing the member makes a repeated id in the buffer find nothing.
    by_id.erase(it);
    const auto values = window_at(value_offsets, i, value_count);
    if (!values) return fail(unbounded("value"));
    p.values = *values;
    if (tris && tris->present[i] != 0) {
      p.cells = window_at(tris->cell_offsets, i, tris->cells.size());
      if (!p.cells) return fail(unbounded("cell index"));
      const std::uint64_t before = copied;
      // check_cell_slots adds to the job-wide total; the difference is this surface's share, which
      // cell_triangle_slots later uses to size its copy.
      if (auto s = check_cell_slots(*tris, *p.cells, copied); !s) return fail(std::move(s).error());
      p.copies = copied - before;
    }
  }
  if (auto s = read_job_root_fields(root, job); !s) return fail(std::move(s).error());

  // Every check has passed by now; only from here on are values and triangles copied.
  job.entry_id = std::string(in.entry_id);
  job.sw_x = in.sw_x;
  job.sw_y = in.sw_y;
  job.surfaces.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Planned& p = planned[i];
    JobSurface& s = job.surfaces.emplace_back();
    s.id = std::string(ids.value()[i]);
    s.metadata = p.metadata;
    s.values = slice_surface_values(in.values, p.values);
    if (p.cells) s.cell_triangles = cell_triangle_slots(*tris, *p.cells, p.copies);
  }
  return job;
}

}  // namespace om::area_surface
