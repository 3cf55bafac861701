/*
 * Folds the surface jobs of one area run into a SurfaceMergerState and renders the finished run's
 * metadata document. merge_surface_job first runs every check that can refuse: repeated surface
 * ids, aggregate shapes and building ids, the surface-grid version, and origin coordinates. Only
 * then does it allocate what the state will keep, including a PreparedAggregates, and change the
 * state; table insertions that throw are taken out again. Each surface's metadata origin and
 * triangle coordinates are shifted by the job's (sw_x, sw_y). Aggregates are kept as compact JSON
 * text per group, so finished_metadata_json only joins text, and finish_surface_merge moves the
 * surfaces out beside that document.
 */
#include "area_surface/area_surface_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::area_surface {
namespace {

// Every float this file writes (origins, aggregate records, legends) uses this one layout, so
// numbers from different jobs are written alike in the merged document.
constexpr auto kLayout = text::FloatLayout::Canonical;

// abseil's own string view, for lookups of a std::string_view in a table keyed by std::string.
absl::string_view key_of(std::string_view s) { return {s.data(), s.size()}; }

// The surface's metadata object as compact JSON, its "origin" moved by (dx, dy) when it is an
// array of at least two elements; nothing when those two are not numbers or do not stay finite.
std::optional<std::string> moved_metadata(json::Value metadata, double dx, double dy) {
  std::string out;
  const auto origin = metadata.find("origin");
  // Without a usable origin the object is written through unchanged, e.g. a missing key or
  // "origin":[5]. Only a non-number in the first two places, or a non-finite shifted value,
  // refuses.
  if (!origin || !origin->is_array() || origin->size() < 2) {
    json::write_compact(metadata, out, kLayout);
    return out;
  }
  // Only the first two elements are shifted; `element` is left on the third, so any further
  // elements are copied as they were. For origin [10,20,5] with dx 100 and dy -5 the output is
  // [110.0,15.0,5].
  auto element = origin->elements().begin();
  const json::Value x = *element++;
  const json::Value y = *element++;
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  // Overflow counts too: 1e308 shifted by 1e308 is infinite, and the surface refuses.
  const double mx = x.to_f64() + dx, my = y.to_f64() + dy;
  if (!std::isfinite(mx) || !std::isfinite(my)) return std::nullopt;

  out += '{';
  bool first = true;
  // The object is rebuilt member by member so "origin" keeps its place among the keys; every other
  // member is copied as compact JSON.
  for (const json::Member m : metadata.members()) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, m.key);
    out += ':';
    if (m.key != "origin") {
      json::write_compact(m.value, out, kLayout);
      continue;
    }
    out += '[';
    json::append_compact_double(out, mx, kLayout);
    out += ',';
    json::append_compact_double(out, my, kLayout);
    for (auto it = element; it != origin->elements().end(); ++it) {
      out += ',';
      json::write_compact(*it, out, kLayout);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// Every complete (x, y, z) triple of every drawn cell; a trailing partial triple stays.
void move_cell_triangles(CellTriangles& t, double dx, double dy) {
  // Cell j's values run from offsets[j] to offsets[j + 1], so offsets needs drawn.size() + 1
  // entries. Masked and empty cells have an empty range, and nothing in them moves.
  for (std::size_t j = 0; j < t.drawn.size(); ++j) {
    const std::size_t end = t.offsets[j + 1];
    // Only x and y shift; z at k + 2 is untouched. With offsets[j] 0 and end 8, triples start at 0
    // and 3, and k 6 stops because 9 > 8.
    for (std::size_t k = t.offsets[j]; k + 3 <= end; k += 3) {
      t.values[k] += dx;
      t.values[k + 1] += dy;
    }
  }
}

// The smaller (or larger) legend bound; a NaN on either side yields the other, a tie keeps the
// state's value.
void fold_legend(std::optional<double>& state, std::optional<double> job, bool smaller) {
  if (!job) return;
  // A NaN state is always replaced, even by a NaN job, so a NaN never outlasts a number: state NaN
  // and job 2 give 2; state 3 and job 2 with smaller give 2.
  if (!state || std::isnan(*state)) {
    state = job;
    return;
  }
  if (std::isnan(*job)) return;
  if (smaller ? *job < *state : *job > *state) state = job;
}

}  // namespace

bool AggregateAccumulator::holds(std::string_view group, std::string_view building) const {
  // An unknown group holds nothing; the building set is reached only through the group index.
  const auto it = index_.find(key_of(group));
  return it != index_.end() && groups_[it->second].buildings.contains(key_of(building));
}

void AggregateAccumulator::write(std::string& out) const {
  out += '{';
  // Groups come out in the order they were first folded, each with its records already joined by
  // commas.
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (g) out += ',';
    json::append_json_string(out, groups_[g].key);
    out += ":{";
    out += groups_[g].members;
    out += '}';
  }
  out += '}';
}

// The same walk as accumulate_aggregates, but read-only, so a whole job can be refused before any
// group is touched.
Status<SurfaceMergeError> check_aggregates(const AggregateAccumulator& acc,
                                           std::span<const json::Member> job_aggregates,
                                           std::string_view entry_id) {
  for (const json::Member& group : job_aggregates) {
    if (!group.value.is_object()) {
      return fail(SurfaceMergeError::shape_mismatch(std::string(entry_id)));
    }
    for (const json::Member building : group.value.members()) {
      if (acc.holds(group.key, building.key)) {
        return fail(SurfaceMergeError::duplicate_building(
            std::string(building.key), std::string(group.key), std::string(entry_id)));
      }
    }
  }
  return Ok{};
}

Status<SurfaceMergeError> accumulate_aggregates(AggregateAccumulator& acc,
                                                std::span<const json::Member> job_aggregates,
                                                std::string_view entry_id) {
  for (const json::Member& group : job_aggregates) {
    if (!group.value.is_object()) {
      return fail(SurfaceMergeError::shape_mismatch(std::string(entry_id)));
    }
    // A new group takes the next index, groups_.size(), and is appended right after, so the index
    // and the vector stay in step.
    auto [at, fresh] = acc.index_.try_emplace(key_of(group.key), acc.groups_.size());
    if (fresh) acc.groups_.push_back({std::string(group.key), {}, {}});
    AggregateAccumulator::Group& g = acc.groups_[at->second];
    for (const json::Member building : group.value.members()) {
      // A refusal here leaves the earlier buildings, and this group if it is new, already folded.
      if (!g.buildings.emplace(key_of(building.key)).second) {
        return fail(SurfaceMergeError::duplicate_building(
            std::string(building.key), std::string(group.key), std::string(entry_id)));
      }
      // The comma goes only between records, because the members string holds no braces.
      if (!g.members.empty()) g.members += ',';
      json::append_json_string(g.members, building.key);
      g.members += ':';
      json::write_compact(building.value, g.members, kLayout);
    }
  }
  return Ok{};
}

PreparedAggregates::PreparedAggregates(AggregateAccumulator& acc,
                                       std::span<const json::Member> job_aggregates)
    : acc_(acc) {
  // The document's reader keeps one member per key, so no group and no building comes twice.
  for (const json::Member& group : job_aggregates) {
    const auto known = acc.index_.find(key_of(group.key));
    std::string members;
    std::vector<std::string> buildings;
    buildings.reserve(group.value.size());
    // For a known group whose members are not empty, the text starts with a comma because commit
    // appends it to the existing string. A new or empty group's text starts bare.
    bool first = known == acc.index_.end() || acc.groups_[known->second].members.empty();
    for (const json::Member building : group.value.members()) {
      if (!first) members += ',';
      first = false;
      json::append_json_string(members, building.key);
      members += ':';
      json::write_compact(building.value, members, kLayout);
      buildings.emplace_back(building.key);
    }
    // A new group is built whole in fresh_; the accumulator only sees it in commit.
    if (known == acc.index_.end()) {
      AggregateAccumulator::Group& g = fresh_.emplace_back();
      g.key = std::string(group.key);
      g.members = std::move(members);
      g.buildings.reserve(buildings.size());
      for (std::string& b : buildings) g.buildings.insert(std::move(b));
      continue;
    }
    AggregateAccumulator::Group& g = acc.groups_[known->second];
    // Reserving the members string and the building set now means commit's appends use room
    // already taken.
    g.members.reserve(g.members.size() + members.size());
    g.buildings.reserve(g.buildings.size() + buildings.size());
    gains_.push_back({known->second, std::move(members), std::move(buildings)});
  }
  const std::size_t groups = acc.groups_.size() + fresh_.size();
  // This grows at least geometrically; reserving only the exact count on every job would
  // reallocate each time. E.g. with 5 groups, capacity 6 and 3 fresh, it reserves max(8, 12) = 12.
  if (groups > acc.groups_.capacity()) acc.groups_.reserve(std::max(groups, 2 * acc.groups_.capacity()));
  acc.index_.reserve(groups);
}

void PreparedAggregates::commit() {
  // A table's insertion may allocate (a node, a key's copy): when one fails, those before it are
  // taken out again. Past them nothing allocates.
  std::size_t gain = 0, building = 0, fresh = 0;
  // The counters live outside the try so the handler knows how far each loop got.
  try {
    for (; gain < gains_.size(); ++gain) {
      const Gain& g = gains_[gain];
      auto& buildings = acc_.groups_[g.group].buildings;
      for (building = 0; building < g.buildings.size(); ++building) buildings.insert(g.buildings[building]);
    }
    for (; fresh < fresh_.size(); ++fresh) {
      // Each fresh group is indexed at the slot it takes once pushed at the end: with 3 groups and
      // 2 fresh, those are 3 and 4.
      acc_.index_.emplace(fresh_[fresh].key, acc_.groups_.size() + fresh);
    }
  } catch (...) {
    for (std::size_t f = 0; f < fresh; ++f) acc_.index_.erase(fresh_[f].key);
    // Gains before `gain` were inserted in full, and the one at `gain` up to `building`. When the
    // fresh loop threw, gain equals gains_.size() and every gain is undone in full.
    for (std::size_t k = 0; k < gains_.size() && k <= gain; ++k) {
      const Gain& g = gains_[k];
      const std::size_t inserted = k < gain ? g.buildings.size() : building;
      for (std::size_t b = 0; b < inserted; ++b) acc_.groups_[g.group].buildings.erase(g.buildings[b]);
    }
    throw;
  }
  for (const Gain& g : gains_) acc_.groups_[g.group].members += g.members;
  for (AggregateAccumulator::Group& g : fresh_) acc_.groups_.push_back(std::move(g));
}

Status<SurfaceMergeError> record_surfgrid_version(SurfgridVersionSlot& slot,
                                                  std::optional<std::uint32_t> version,
                                                  std::string_view entry_id) {
  if (!version) return Ok{};
  if (!slot.first_entry) {
    slot.version = *version;
    slot.first_entry = std::string(entry_id);
    return Ok{};
  }
  if (slot.version == *version) return Ok{};
  return fail(SurfaceMergeError::mixed_surfgrid_versions(*slot.first_entry, slot.version,
                                                         std::string(entry_id), *version));
}

Status<SurfaceMergeError> merge_surface_job(SurfaceMergerState& state, SurfaceJob job) {
  {
    // in_job holds views into the job's own ids, which stay valid while the job lives. An id
    // repeated within the job, or one already merged, refuses.
    flat_table::Set<std::string_view> in_job;
    in_job.reserve(job.surfaces.size());
    for (const JobSurface& s : job.surfaces) {
      if (!in_job.insert(s.id).second || state.merged_ids.contains(key_of(s.id))) {
        return fail(SurfaceMergeError::duplicate_surface(s.id, job.entry_id));
      }
    }
  }
  if (auto s = check_aggregates(state.aggregates, job.aggregates, job.entry_id); !s) return s;
  // The version goes into a copy, which is stored into the state only once nothing can refuse.
  SurfgridVersionSlot slot = state.surfgrid_version;
  if (auto s = record_surfgrid_version(slot, job.surfgrid_version, job.entry_id); !s) return s;

  std::vector<std::string> metadata;
  metadata.reserve(job.surfaces.size());
  for (JobSurface& s : job.surfaces) {
    // Every surface's metadata is rewritten before anything changes, so a bad origin in the last
    // surface still refuses with the state untouched.
    auto moved = moved_metadata(s.metadata, job.sw_x, job.sw_y);
    if (!moved) return fail(SurfaceMergeError::non_numeric_coordinate());
    metadata.push_back(std::move(*moved));
  }
  for (JobSurface& s : job.surfaces) {
    // The triangles belong to the job, so shifting them leaves the state as it was.
    if (s.cell_triangles) move_cell_triangles(*s.cell_triangles, job.sw_x, job.sw_y);
  }

  // Everything the state keeps of the job is allocated here, before the state changes: the id
  // table's copies and room, the surface list's room and the aggregates to fold.
  std::vector<std::string> ids;
  ids.reserve(job.surfaces.size());
  for (const JobSurface& s : job.surfaces) ids.push_back(s.id);
  state.merged_ids.reserve(state.merged_ids.size() + ids.size());
  const std::size_t surfaces = state.surfaces.size() + job.surfaces.size();
  // Geometric growth, as for the groups, so repeated merges do not reallocate on every job.
  if (surfaces > state.surfaces.capacity()) {
    state.surfaces.reserve(std::max(surfaces, 2 * state.surfaces.capacity()));
  }
  // This may throw std::bad_alloc; by then only room in the state has grown.
  PreparedAggregates folded(state.aggregates, job.aggregates);
  // The tables' insertions, undone when one fails (a table whose room is reserved allocates
  // nothing more, but a node-based one would).
  std::size_t inserted = 0;
  try {
    for (; inserted < ids.size(); ++inserted) state.merged_ids.insert(std::move(ids[inserted]));
    folded.commit();
  } catch (...) {
    // ids[i] was moved from, so the id to erase is read from job.surfaces, which stays intact
    // until the moves below.
    for (std::size_t i = 0; i < inserted; ++i) state.merged_ids.erase(job.surfaces[i].id);
    throw;
  }

  // Nothing below allocates or refuses: the job commits.
  state.surfgrid_version = std::move(slot);
  for (std::size_t i = 0; i < job.surfaces.size(); ++i) {
    JobSurface& s = job.surfaces[i];
    state.surfaces.push_back(MergedSurface{std::move(s.id), std::move(metadata[i]),
                                           std::move(s.values), std::move(s.cell_triangles)});
  }
  // Saturating add: a state count of max − 5 plus a job of 10 leaves room 5, and 10 > 5 holds the
  // count at max.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - state.sensor_count;
  state.sensor_count = job.sensor_count > room ? std::numeric_limits<std::uint64_t>::max()
                                               : state.sensor_count + job.sensor_count;
  fold_legend(state.min_legend, job.min_legend, true);
  fold_legend(state.max_legend, job.max_legend, false);
  ++state.job_count;
  return Ok{};
}

Result<std::string, SurfaceMergeError> finished_metadata_json(const SurfaceMergerState& state) {
  // A run whose jobs brought no surfaces but at least one aggregate group still yields a document.
  if (state.job_count == 0 || (state.surfaces.empty() && state.aggregates.empty())) {
    return fail(SurfaceMergeError::no_results());
  }
  // The reserve allows 4 bytes per surface for the quotes, colon and comma, plus 64 for the fixed
  // keys. Aggregates are not counted, so the string may still grow.
  std::size_t size = 64;
  for (const MergedSurface& s : state.surfaces) size += s.id.size() + s.metadata.size() + 4;
  std::string out;
  out.reserve(size);
  out += "{\"surfaces\":{";
  for (std::size_t i = 0; i < state.surfaces.size(); ++i) {
    const MergedSurface& s = state.surfaces[i];
    if (i) out += ',';
    json::append_json_string(out, s.id);
    out += ':';
    out += s.metadata;
  }
  out += "},\"aggregates\":";
  state.aggregates.write(out);
  out += ",\"min-legend\":";
  // A run in which no job carried a legend writes 0.0.
  json::append_compact_double(out, state.min_legend.value_or(0.0), kLayout);
  out += ",\"max-legend\":";
  json::append_compact_double(out, state.max_legend.value_or(0.0), kLayout);
  out += ",\"sensor-count\":";
  text::append_u64(out, state.sensor_count);
  out += '}';
  return out;
}

Result<MergedRun, SurfaceMergeError> finish_surface_merge(SurfaceMergerState state) {
  // The document is built before anything is moved out of the state, so a refusal returns without
  // taking the surfaces.
  auto metadata = finished_metadata_json(state);
  if (!metadata) return fail(std::move(metadata).error());
  MergedRun run;
  run.metadata_json = std::move(metadata).value();
  run.surfaces = std::move(state.surfaces);
  return run;
}

}  // namespace om::area_surface
