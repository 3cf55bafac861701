// Surface job reading and merging over any bytes. The input is cut into the job's buffers: a
// flags byte (bit 0: triangle buffers given), then nine buffers each after a one-byte length
// (ids, id offsets, values, value offsets, triangle values, triangle offsets, cell indices, cell
// index offsets, presence); the rest is the metadata text. Beyond not crashing: a job is merged
// all or nothing (pushing it again is refused whenever it has a surface, and changes nothing),
// the finished document reads back as one JSON object, and every surface's triangle buffers
// agree with each other.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "area_surface/area_surface_batch.h"
#include "area_surface/area_surface_merge.h"
#include "json/json_reader.h"

namespace {

using om::fuzz::require;

using om::area_surface::ByteSpan;

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  ByteSpan take() {
    if (p == end) return {};
    const std::size_t wanted = *p++;
    const std::size_t n = std::min(wanted, static_cast<std::size_t>(end - p));
    ByteSpan out(p, n);
    p += n;
    return out;
  }
};

// Reads and merges; whether the job was merged.
bool push(om::area_surface::SurfaceMergerState& state, const om::area_surface::JobInput& in) {
  auto checked = om::area_surface::check_job_buffers(in);
  if (!checked) return false;
  auto job = om::area_surface::read_surface_job(checked.value());
  if (!job) {
    require(job.error().message().rfind("surface \"<job>\": ", 0) == 0);
    return false;
  }
  return om::area_surface::merge_surface_job(state, std::move(job).value()).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Cursor c{data + 1, data + size};
  om::area_surface::JobInput in;
  in.entry_id = "fuzz";
  in.ids = c.take();
  in.id_offsets = c.take();
  in.values = c.take();
  in.value_offsets = c.take();
  om::area_surface::JobTriangleBuffers t;
  t.values = c.take();
  t.offsets = c.take();
  t.cells = c.take();
  t.cell_offsets = c.take();
  t.present = c.take();
  if (data[0] & 1) in.triangles = t;
  in.metadata_json = std::string_view(reinterpret_cast<const char*>(c.p),
                                      static_cast<std::size_t>(c.end - c.p));
  in.sw_x = 10.5;
  in.sw_y = -3.25;

  om::area_surface::SurfaceMergerState state;
  if (!push(state, in)) {
    require(state.job_count == 0 && state.surfaces.empty() && state.aggregates.empty());
    return 0;
  }
  const std::size_t surfaces = state.surfaces.size();
  const std::uint64_t sensors = state.sensor_count;
  in.entry_id = "again";
  const bool again = push(state, in);
  require(!again || surfaces == 0);
  if (!again) require(state.surfaces.size() == surfaces && state.sensor_count == sensors);

  auto run = om::area_surface::finish_surface_merge(std::move(state));
  if (!run) return 0;
  auto doc = om::json::parse(run.value().metadata_json);
  require(doc.ok() && doc.value().root().is_object() && doc.value().root().size() == 5);
  for (const auto& s : run.value().surfaces) {
    if (!s.cell_triangles) continue;
    const auto& ct = *s.cell_triangles;
    require(ct.offsets.size() == ct.drawn.size() + 1 && ct.offsets.front() == 0);
    require(ct.offsets.back() == ct.values.size());
    for (std::size_t j = 0; j < ct.drawn.size(); ++j) {
      require(ct.offsets[j] <= ct.offsets[j + 1]);
      require(ct.drawn[j] || ct.offsets[j] == ct.offsets[j + 1]);
    }
  }
  return 0;
}
