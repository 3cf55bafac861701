/*
 * Joins the decoded columns of every job of one surface run into a single SurfaceJoin.
 * join_surface_results first puts the jobs in the order job_order gives. It then parses each job's
 * root metadata and extra surface fields, in parallel when there are two or more jobs, and reports
 * the first failure in that order. A sequential pass checks versions, duplicate ids and anchored
 * origins, merges aggregates, legends and sensor counts, and sums the sizes that must fit u32. The
 * capture stream then runs, and only after it are the columns appended with rebased offsets, each
 * job's columns being emptied as it goes.
 */
#include "surface_join_union/surface_join_union.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "area_surface/area_surface_batch.h"
#include "area_surface/area_surface_merge.h"
#include "core/parallel.h"
#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "surface_archive/surface_fields.h"
#include "surface_capture_stream/surface_capture_stream.h"
#include "surface_join_order/surface_join_order.h"

namespace om::surface_join {
namespace {

using surface_archive::SurfaceResultColumns;

// 2^32: a count at or above this does not fit u32, so 4294967295 is the largest accepted.
constexpr std::uint64_t kU32Limit = 4294967296u;

// Counts the UTF-16 code units of UTF-8 text: continuation bytes (10xxxxxx) add nothing, a lead
// byte of 0xF0 or above starts a four-byte sequence and adds a surrogate pair, any other byte adds
// one. Example: "aé😀" is 1 + 2 + 4 bytes and counts 1 + 1 + 2 = 4 units.
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// With zero or one job the work runs sequentially.
ExecutionPolicy policy_for(std::size_t jobs) {
  return jobs >= 2 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential;
}

// None when "synth-params" is missing or not an object, or when its version is absent, not of kind
// U64, or at least 2^32.
std::optional<std::uint32_t> echoed_version(json::Value root) {
  const std::optional<json::Value> params = root.find("synth-params");
  if (!params || !params->is_object()) return std::nullopt;
  const std::optional<json::Value> v = params->find("surfgrid-version");
  if (!v || v->kind() != json::Kind::U64 || v->as_u64() >= kU32Limit) return std::nullopt;
  return static_cast<std::uint32_t>(v->as_u64());
}

}  // namespace

// A linear search of ten entries, comparing keys byte for byte.
bool surface_header_field(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kHeader = {"origin", "u-axis", "v-axis", "grid-size", "nu",
                                                               "nv",     "area",   "mean",   "peak",      "cell-area"};
  for (std::string_view k : kHeader) {
    if (k == key) return true;
  }
  return false;
}

Result<std::uint32_t, SurfaceMergeError> merged_u32(std::uint64_t count, std::string_view what) {
  if (count >= kU32Limit) {
    return fail(SurfaceMergeError::surface_failed("<merge>", "the merged result exceeds 2^32 " + std::string(what)));
  }
  return static_cast<std::uint32_t>(count);
}

Result<std::uint32_t, SurfaceMergeError> merged_id_bytes(std::uint64_t bytes) { return merged_u32(bytes, "id bytes"); }

// The fields text is built and parsed only when some flag is nonzero; it is then walked in step
// with the flag index m, so each pair carries the surface's position within the job. Header keys
// are dropped and the rest is written again compactly with canonical floats.
Result<std::vector<std::pair<std::uint32_t, std::string>>, SurfaceMergeError> read_job_surfaces(const JoinJob& job) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  const SurfaceResultColumns& c = job.columns;
  bool any = false;
  for (std::uint8_t f : c.has_extra_fields) any = any || f != 0;
  if (!any) return out;
  const surface_archive::FieldsText fields = surface_archive::surface_fields_json(c);
  auto doc = json::parse(fields.view());
  // A parse failure is a refusal naming the job.
  if (!doc) return fail(SurfaceMergeError::surface_failed(job.entry_id, doc.error().message()));
  const json::Value root = doc.value().root();
  // A wrong shape throws a logic error rather than refusing, since the text comes from
  // surface_fields_json over these same columns.
  if (!root.is_array()) throw std::logic_error("a fields text is an array of surfaces");
  std::uint32_t m = 0;
  for (json::Value surface : root.elements()) {
    // A surface past the flag column, or whose flag is not 1, yields nothing, but m still advances
    // so later indexes stay aligned.
    if (m < c.has_extra_fields.size() && c.has_extra_fields[m] == 1) {
      if (!surface.is_array() || surface.size() != 2) throw std::logic_error("a fields entry is [id, fields]");
      json::Value object;
      std::uint32_t k = 0;
      // Keeps the second element of the pair, whose size was checked to be 2.
      for (json::Value e : surface.elements()) {
        if (k++ == 1) object = e;
      }
      if (!object.is_object()) throw std::logic_error("a surface's fields are an object");
      std::string text;
      json::CompactStream w(text, text::FloatLayout::Canonical);
      w.begin_object();
      for (json::Member member : object.members()) {
        if (surface_header_field(member.key)) continue;
        w.key(member.key);
        w.value(member.value);
      }
      w.end_object();
      out.emplace_back(m, std::move(text));
    }
    ++m;
  }
  return out;
}

Result<SurfaceJoin, SurfaceMergeError> join_surface_results(std::vector<JoinJob> argument_jobs,
                                                            capture::CaptureSource& captures, PositionsSink& sink,
                                                            bool emit_cell_tris) {
  // An empty job list is refused before any work.
  if (argument_jobs.empty()) return fail(SurfaceMergeError::no_results());
  const std::size_t n = argument_jobs.size();

  std::vector<std::uint64_t> order;
  {
    std::vector<std::string> ids;
    ids.reserve(n);
    for (const JoinJob& job : argument_jobs) ids.push_back(job.entry_id);
    // job_order yields argument indexes in canonical order; the loop below requires each index
    // once.
    order = job_order(ids);
  }
  // Jobs are not moved again after this: the parsed roots and the id set view into them.
  std::vector<JoinJob> jobs;
  jobs.reserve(n);
  {
    std::vector<std::uint8_t> taken(n, 0);
    for (std::uint64_t i : order) {
      // A repeated index is a logic error, not a refusal.
      if (taken[i] != 0) throw std::logic_error("a permutation takes each job once");
      taken[i] = 1;
      jobs.push_back(std::move(argument_jobs[i]));
    }
    argument_jobs.clear();
  }

  std::vector<JobRoot> roots(n);
  {
    std::vector<std::optional<json::JsonError>> errors(n);
    // Each worker writes only its own slot of roots and errors. The first error in canonical order
    // is reported, so which failure shows does not depend on thread timing.
    parallel_for(policy_for(n), n, [&](std::size_t g) {
      auto parsed = area_surface::parse_metadata_object(jobs[g].columns.root_json);
      if (parsed) roots[g] = std::move(parsed.value());
      else errors[g] = parsed.error();
    });
    for (std::size_t g = 0; g < n; ++g) {
      if (errors[g]) return fail(SurfaceMergeError::surface_failed(jobs[g].entry_id, errors[g]->message()));
    }
  }

  std::vector<std::vector<std::pair<std::uint32_t, std::string>>> extras(n);
  {
    std::vector<std::optional<SurfaceMergeError>> errors(n);
    // The same per-slot scheme as the root parse, for each job's extra fields.
    parallel_for(policy_for(n), n, [&](std::size_t g) {
      auto read = read_job_surfaces(jobs[g]);
      if (read) extras[g] = std::move(read.value());
      else errors[g] = std::move(read.error());
    });
    for (std::size_t g = 0; g < n; ++g) {
      if (errors[g]) return fail(std::move(*errors[g]));
    }
  }

  // Totals are summed in u64 and checked against 2^32 before anything is reserved, so the reserves
  // and the u32 counters below never see wrapped sizes.
  std::uint64_t surfaces = 0, cells = 0;
  bool any_cell_area = false;
  for (const JoinJob& job : jobs) {
    surfaces += job.columns.surface_count();
    cells += job.columns.cell_count();
    // If no surface has a member-list cell area, the joined cell_area column stays empty.
    for (std::uint8_t s : job.columns.cell_area_state) any_cell_area = any_cell_area || s == surface_archive::kMemberList;
  }
  if (auto r = merged_u32(surfaces, "surfaces"); !r) return fail(std::move(r.error()));
  if (auto r = merged_u32(cells, "cells"); !r) return fail(std::move(r.error()));

  SurfaceJoin out;
  out.origin.reserve(3 * surfaces);
  area_surface::SurfgridVersionSlot version;
  flat_table::Set<std::string_view> seen;
  seen.reserve(surfaces);
  std::uint64_t id_bytes = 0, id_units = 0;
  std::optional<double> min_legend, max_legend;
  for (const JoinJob& job : jobs) {
    // The job's index, from its address in jobs.
    const json::Value root = roots[&job - jobs.data()].value();
    // Every job's echoed version goes into one shared slot, which may refuse it, naming the job.
    if (auto s = area_surface::record_surfgrid_version(version, echoed_version(root), job.entry_id); !s) {
      return fail(std::move(s.error()));
    }
    for (const std::string& id : job.columns.ids) {
      // An id already seen, in an earlier job or earlier in this one, refuses as a duplicate
      // naming the job that repeats it.
      if (!seen.insert(id).second) return fail(SurfaceMergeError::duplicate_surface(id, job.entry_id));
      id_bytes += id.size();
      id_units += utf16_units(id);
    }
    if (const std::optional<json::Value> agg = root.find("aggregates")) {
      // A missing "aggregates" is fine; one that is present but not an object refuses.
      if (!agg->is_object()) return fail(SurfaceMergeError::shape_mismatch(job.entry_id));
      std::vector<json::Member> members;
      members.reserve(agg->size());
      for (json::Member m : agg->members()) members.push_back(m);
      if (auto s = area_surface::accumulate_aggregates(out.aggregates, members, job.entry_id); !s) {
        return fail(std::move(s.error()));
      }
    }
    // Legends that are missing or not numbers are skipped. The join keeps the least min and the
    // greatest max, and 0.0 when no job gives one.
    if (const auto v = root.find("min-legend"); v && v->is_number()) {
      min_legend = min_legend ? std::min(*min_legend, v->to_f64()) : v->to_f64();
    }
    if (const auto v = root.find("max-legend"); v && v->is_number()) {
      max_legend = max_legend ? std::max(*max_legend, v->to_f64()) : v->to_f64();
    }
    if (const auto v = root.find("sensor-count"); v && v->kind() == json::Kind::U64) {
      // Saturating sum: a running 2^64 - 2 plus 5 gives UINT64_MAX instead of wrapping to 3.
      // Values of any other kind are ignored.
      out.sensor_count = v->as_u64() > UINT64_MAX - out.sensor_count ? UINT64_MAX : out.sensor_count + v->as_u64();
    }
    for (const std::array<double, 3>& o : job.columns.origin) {
      // Only x and y shift by the job's anchor; z is kept. A non-finite sum, from a NaN or an
      // overflow to infinity, refuses.
      const double x = o[0] + job.anchor_x, y = o[1] + job.anchor_y;
      if (!std::isfinite(x) || !std::isfinite(y)) return fail(SurfaceMergeError::non_numeric_coordinate());
      out.origin.insert(out.origin.end(), {x, y, o[2]});
    }
  }
  if (auto r = merged_id_bytes(id_bytes); !r) return fail(std::move(r.error()));
  if (auto r = merged_u32(id_units, "id units"); !r) return fail(std::move(r.error()));
  // A run with no surfaces still joins when it has aggregates.
  if (surfaces == 0 && out.aggregates.empty()) return fail(SurfaceMergeError::no_results());
  out.min_legend = min_legend.value_or(0.0);
  out.max_legend = max_legend.value_or(0.0);

  // The stream reads jobs and roots, so it must run before the loop below empties each job's
  // columns. Its failure returns while the jobs are still whole.
  JobOrderSource source(captures, order);
  std::vector<JoinFallback> fallbacks;
  auto stream = stream_job_captures(jobs, roots, source, sink, fallbacks, emit_cell_tris);
  if (!stream) return fail(std::move(stream.error()));

  out.id_text.reserve(id_bytes);
  out.id_offsets.reserve(surfaces + 1);
  out.id_unit_offsets.reserve(surfaces + 1);
  for (auto* column : {&out.u_axis, &out.v_axis}) column->reserve(3 * surfaces);
  for (auto* column : {&out.grid_size, &out.area, &out.mean, &out.peak}) column->reserve(surfaces);
  out.nu.reserve(surfaces);
  out.nv.reserve(surfaces);
  out.cell_offsets.reserve(surfaces + 1);
  out.cell_area_state.reserve(surfaces);
  if (any_cell_area) out.cell_area.reserve(cells);
  // Each offset column starts at 0 and ends with surfaces + 1 entries.
  out.id_offsets.push_back(0);
  out.id_unit_offsets.push_back(0);
  out.cell_offsets.push_back(0);
  std::vector<SurfaceValues> values;
  values.reserve(n);
  // These u32 counters cannot wrap, because surfaces, cells and id units were each checked to be
  // below 2^32.
  std::uint32_t surface_base = 0, cell_base = 0, units = 0;
  for (std::size_t g = 0; g < n; ++g) {
    SurfaceResultColumns& c = jobs[g].columns;
    for (const std::string& id : c.ids) {
      out.id_text += id;
      units += static_cast<std::uint32_t>(utf16_units(id));
      out.id_offsets.push_back(static_cast<std::uint32_t>(out.id_text.size()));
      out.id_unit_offsets.push_back(units);
    }
    for (std::size_t k = 0; k < c.surface_count(); ++k) {
      out.u_axis.insert(out.u_axis.end(), c.u_axis[k].begin(), c.u_axis[k].end());
      out.v_axis.insert(out.v_axis.end(), c.v_axis[k].begin(), c.v_axis[k].end());
    }
    out.grid_size.insert(out.grid_size.end(), c.grid_size.begin(), c.grid_size.end());
    out.nu.insert(out.nu.end(), c.nu.begin(), c.nu.end());
    out.nv.insert(out.nv.end(), c.nv.begin(), c.nv.end());
    out.area.insert(out.area.end(), c.area.begin(), c.area.end());
    out.mean.insert(out.mean.end(), c.mean.begin(), c.mean.end());
    out.peak.insert(out.peak.end(), c.peak.begin(), c.peak.end());
    // Each job's value_offsets start at 0, so its first entry is skipped and the rest shift by
    // cell_base. Example: jobs with [0, 4, 10] and [0, 6] give [0, 4, 10, 16].
    for (std::size_t k = 1; k < c.value_offsets.size(); ++k) out.cell_offsets.push_back(c.value_offsets[k] + cell_base);
    if (any_cell_area) out.cell_area.insert(out.cell_area.end(), c.cell_area.begin(), c.cell_area.end());
    out.cell_area_state.insert(out.cell_area_state.end(), c.cell_area_state.begin(), c.cell_area_state.end());
    // Extras move from job-local surface indexes to joined ones by adding surface_base.
    for (auto& [m, object] : extras[g]) out.extras.push_back({m + surface_base, std::move(object)});
    cell_base += c.cell_count();
    surface_base += static_cast<std::uint32_t>(c.surface_count());
    values.push_back(std::move(c.values));
    // Each job's columns are emptied once copied, so the memory held stays near one copy of the
    // data.
    c = SurfaceResultColumns{};
  }
  out.values = concat_surface_values(std::move(values));

  CaptureStreamOutput& s = stream.value();
  out.outline = std::move(s.outline);
  out.outline_offsets = std::move(s.outline_offsets);
  out.triangles = std::move(s.table);
  out.fallbacks = std::move(fallbacks);
  // Kept so the caller can map each canonical position back to its argument index.
  out.job_order = std::move(order);
  return out;
}

}  // namespace om::surface_join
