/*
 * Builds surface jobs for the tests from plain ids, values and triangle lists. make_job packs ids
 * and values into byte buffers with offset tables and writes the job's metadata document, and
 * set_triangles adds the five triangle buffers. JobBytes::input hands all of this to
 * check_job_buffers. read_job and read_text run the same two reading stages, check_job_buffers
 * then read_surface_job, and differ only in how a refusal comes back.
 */
#pragma once
// A surface job built from plain values: the buffers are written here little-endian, so a test
// states the job the way the host would describe it.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "area_surface/area_surface_batch.h"
#include "json/string_escape.h"

namespace om::area_surface::testing {

using Bytes = std::vector<std::uint8_t>;

// Copies the elements' bytes as they lie in memory; an empty vector gives no bytes and skips
// memcpy.
template <class T>
Bytes lanes(const std::vector<T>& v) {
  Bytes out(v.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

inline Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// offsets starts as {0}, so a default Tris carries one offset and no lists.
struct Tris {
  std::vector<double> values;
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::int32_t> cells;
  std::vector<std::uint32_t> cell_offsets;
  std::vector<std::uint8_t> present;
};

struct JobBytes {
  std::string entry_id = "e1";
  std::string metadata;
  Bytes ids, id_offsets, values, value_offsets;
  // When absent, JobInput's triangles are left unset. When present, the five buffers are, in
  // order, values, offsets, cells, cell_offsets and present.
  std::optional<std::array<Bytes, 5>> triangles;
  double sw_x = 0.0, sw_y = 0.0;

  JobInput input() const {
    JobInput in;
    in.entry_id = entry_id;
    in.metadata_json = metadata;
    in.ids = ids;
    in.id_offsets = id_offsets;
    in.values = values;
    in.value_offsets = value_offsets;
    if (triangles) {
      const auto& t = *triangles;
      in.triangles = JobTriangleBuffers{t[0], t[1], t[2], t[3], t[4]};
    }
    in.sw_x = sw_x;
    in.sw_y = sw_y;
    return in;
  }
};

// One job whose surfaces have the given ids and values; each surface's metadata object is
// `surface_meta` unless `metadata` is given whole.
inline JobBytes make_job(const std::vector<std::string>& ids,
                         const std::vector<std::vector<double>>& values,
                         std::string root_members = "", std::string surface_meta = "{}") {
  JobBytes j;
  // Offset tables start at 0 and record each end: ids {"s2","s1"} give id offsets {0,2,4}, and one
  // value per surface gives value offsets {0,1,2}. values must hold a list for each id.
  std::vector<std::uint32_t> id_off{0}, val_off{0};
  std::vector<double> all;
  std::string surfaces;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    j.ids.insert(j.ids.end(), ids[i].begin(), ids[i].end());
    id_off.push_back(static_cast<std::uint32_t>(j.ids.size()));
    all.insert(all.end(), values[i].begin(), values[i].end());
    val_off.push_back(static_cast<std::uint32_t>(all.size()));
    if (i) surfaces += ',';
    json::append_json_string(surfaces, ids[i]);
    surfaces += ':';
    surfaces += surface_meta;
  }
  j.id_offsets = lanes(id_off);
  j.values = lanes(all);
  j.value_offsets = lanes(val_off);
  // root_members is spliced into the top-level object after the surfaces member, with a comma only
  // when it is not empty.
  j.metadata = "{\"surfaces\":{" + surfaces + "}" + (root_members.empty() ? "" : ",") +
               root_members + "}";
  return j;
}

inline void set_triangles(JobBytes& j, const Tris& t) {
  j.triangles = std::array<Bytes, 5>{lanes(t.values), lanes(t.offsets), lanes(t.cells),
                                     lanes(t.cell_offsets), t.present};
}

inline Result<SurfaceJob, SurfaceMergeError> read_job(const JobBytes& j) {
  auto checked = check_job_buffers(j.input());
  // A buffer-check failure becomes a surface_failed error tagged stage A, so both stages fail with
  // the same error type.
  if (!checked) return fail(SurfaceMergeError::surface_failed("stage A", checked.error().message()));
  return read_surface_job(checked.value());
}

// The refusal text of reading `j`, or "ok".
inline std::string read_text(const JobBytes& j) {
  auto checked = check_job_buffers(j.input());
  // The "A: " prefix tells a buffer-check refusal apart from a reading refusal.
  if (!checked) return "A: " + checked.error().message();
  auto r = read_surface_job(checked.value());
  return r.ok() ? "ok" : r.error().message();
}

}  // namespace om::area_surface::testing
