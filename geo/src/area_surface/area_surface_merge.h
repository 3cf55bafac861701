#pragma once
// Merging the surface jobs of one area run into one result, and the two operations that every
// merge of surface results shares (the run's building aggregates and its surface-grid version).
//
//   SurfaceMergerState state;
//   for (each job) merge_surface_job(state, std::move(job));   // all or nothing per job
//   auto run = finish_surface_merge(std::move(state));         // the document and the surfaces
//
// A merge allocates everything it keeps before it changes the state, so a failed allocation
// (std::bad_alloc) leaves the state as it was and the same job can be merged again.
//
// The merged document is compact JSON: members in insertion order; strings with \" \\ \b \f \n
// \r \t escaped, other control characters as \u00xx (lowercase) and all other text as UTF-8;
// integers as read; floats as the shortest text that reads back, always with a point or an
// exponent (0.0, 12.5, 1e-7, 1e+16); a non-finite float as null.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "area_surface/area_surface_batch.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_document.h"

namespace om::area_surface {

// The run-wide building aggregates: group key -> (building id -> record), groups and buildings
// in the order of their first occurrence over every folded job. Records are kept as the compact
// JSON they are written as; nothing is computed from them.
class AggregateAccumulator {
 public:
  bool empty() const { return groups_.empty(); }
  std::size_t group_count() const { return groups_.size(); }
  // Whether `group` already holds `building`.
  bool holds(std::string_view group, std::string_view building) const;
  // The object {"group":{"building":record,…},…}.
  void write(std::string& out) const;

 private:
  friend Status<SurfaceMergeError> accumulate_aggregates(AggregateAccumulator&,
                                                         std::span<const json::Member>,
                                                         std::string_view);
  struct Group {
    std::string key;
    std::string members;  // "id":record,… without the braces
    flat_table::Set<std::string> buildings;
  };
  std::vector<Group> groups_;
  flat_table::Map<std::string, std::size_t> index_;

  friend class PreparedAggregates;
};

// One job's aggregates made ready to fold into one accumulator: the new groups built aside, the
// text and ids each known group gains, and the accumulator's room for them. A merge that must be
// all or nothing prepares before it changes anything.
class PreparedAggregates {
 public:
  // Throws std::bad_alloc (the accumulator then holds what it held; only its room may have
  // grown). `job_aggregates` must pass check_aggregates against `acc` first.
  PreparedAggregates(AggregateAccumulator& acc, std::span<const json::Member> job_aggregates);
  // Folds into the accumulator it was prepared for, as accumulate_aggregates would, all or
  // nothing: a table insertion that fails (std::bad_alloc) takes the earlier ones out again.
  void commit();

 private:
  struct Gain {
    std::size_t group;  // index into the accumulator's groups
    std::string members;  // ,"id":record,… to append
    std::vector<std::string> buildings;
  };
  AggregateAccumulator& acc_;
  std::vector<AggregateAccumulator::Group> fresh_;
  std::vector<Gain> gains_;
};

// Folds one job's "aggregates" members (group key -> value) into `acc`, copying each building's
// record verbatim. A group value that is not an object refuses with ShapeMismatch; a building id
// that the accumulator's group already holds refuses with DuplicateBuildingId (the same id under
// another group is fine). Groups and buildings folded before a refusal stay folded: a caller that
// needs all or nothing checks first with check_aggregates.
Status<SurfaceMergeError> accumulate_aggregates(AggregateAccumulator& acc,
                                                std::span<const json::Member> job_aggregates,
                                                std::string_view entry_id);
// The refusal accumulate_aggregates would meet, without folding anything.
Status<SurfaceMergeError> check_aggregates(const AggregateAccumulator& acc,
                                           std::span<const json::Member> job_aggregates,
                                           std::string_view entry_id);

// The surface-grid version of a run and the entry that set it; empty until a job carries one.
struct SurfgridVersionSlot {
  std::uint32_t version = 0;
  std::optional<std::string> first_entry;
};

// A job without a version neither sets nor disturbs the slot; the first job with one fixes the
// run's version; a later job with another version refuses with MixedSurfgridVersions (recorded
// entry and version first) and leaves the slot as it was.
Status<SurfaceMergeError> record_surfgrid_version(SurfgridVersionSlot& slot,
                                                  std::optional<std::uint32_t> version,
                                                  std::string_view entry_id);

// One surface of the run, moved into the run's common frame.
struct MergedSurface {
  std::string id;
  std::string metadata;  // its metadata object as compact JSON, "origin" moved
  std::vector<double> values;
  std::optional<CellTriangles> cell_triangles;
};

struct SurfaceMergerState {
  std::optional<double> min_legend;
  std::optional<double> max_legend;
  flat_table::Set<std::string> merged_ids;
  std::vector<MergedSurface> surfaces;  // jobs in push order, each in the order of its ids
  AggregateAccumulator aggregates;
  SurfgridVersionSlot surfgrid_version;
  std::uint64_t sensor_count = 0;  // saturating
  std::uint64_t job_count = 0;
};

// Folds one job into the state, or refuses it and leaves the state exactly as it was (the
// surface-grid version of a refused job included: it is stored only when the job commits).
Status<SurfaceMergeError> merge_surface_job(SurfaceMergerState& state, SurfaceJob job);

struct MergedRun {
  std::string metadata_json;
  std::vector<MergedSurface> surfaces;
};

// A finished run: NoResults when no job was merged or nothing (no surface, no aggregate group)
// came of them. Every surface's triangle offsets fit u32 (kMaxCopiedTriangleValues per job).
Result<MergedRun, SurfaceMergeError> finish_surface_merge(SurfaceMergerState state);

// The finished run's document, the state left as it was (a caller that must keep the run until
// its whole result exists reads the surfaces from the state itself).
Result<std::string, SurfaceMergeError> finished_metadata_json(const SurfaceMergerState& state);

}  // namespace om::area_surface
