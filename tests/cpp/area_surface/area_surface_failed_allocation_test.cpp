// A merge step that meets a failed allocation leaves the run as it was: retried with room, the run
// ends as one that never failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "area_surface/area_surface_merge.h"
#include "area_surface/job_fixture.h"
#include "support/all_or_nothing.h"

namespace om::area_surface {
namespace {

using namespace om::area_surface::testing;

// Every part of the state as one text: the finished document, each surface's buffers, the id
// table and the counters.
std::string state_text(const SurfaceMergerState& state) {
  auto metadata = finished_metadata_json(state);
  std::string out = metadata ? metadata.value() : "refused: " + metadata.error().message();
  const auto list = [&](const char* label, const auto& items) {
    out += label;
    for (const auto v : items) out += ' ' + std::to_string(v);
  };
  for (const MergedSurface& s : state.surfaces) {
    out += '\n' + s.id;
    list(" values", s.values);
    if (!s.cell_triangles) continue;
    list(" | tris", s.cell_triangles->values);
    list(" | offsets", s.cell_triangles->offsets);
    list(" | drawn", s.cell_triangles->drawn);
  }
  std::vector<std::string> ids(state.merged_ids.begin(), state.merged_ids.end());
  std::sort(ids.begin(), ids.end());
  out += "\nids";
  for (const std::string& id : ids) out += ' ' + id;
  out += "\njobs " + std::to_string(state.job_count) + " version " +
         std::to_string(state.surfgrid_version.version) + " " +
         state.surfgrid_version.first_entry.value_or("-");
  return out;
}

// Jobs that grow every part of the state: the id table and the surface list past their first
// sizes, known and new aggregate groups, cell triangles and a surface-grid version.
std::vector<JobBytes> jobs() {
  std::vector<JobBytes> out;
  for (int j = 0; j < 4; ++j) {
    std::vector<std::string> ids;
    std::vector<std::vector<double>> values;
    for (int i = 0; i < 9; ++i) {
      ids.push_back("job" + std::to_string(j) + "-surface-with-a-long-id-" + std::to_string(i));
      values.push_back({1.0 * i, 2.5 * j, -0.5});
    }
    const std::string root =
        R"("min-legend":)" + std::to_string(j) + R"(,"sensor-count":7,)" +
        R"("synth-params":{"surfgrid-version":3},"aggregates":{"shared":{"b)" + std::to_string(j) +
        R"(":{"area":1.5}},"group-)" + std::to_string(j) + R"(":{"x":[1,2],"y":null}})";
    JobBytes job = make_job(ids, values, root, R"({"origin":[1,2,3],"name":"n"})");
    job.entry_id = "entry-" + std::to_string(j);
    job.sw_x = 10.0 * j;
    job.sw_y = -4.0;
    Tris t;
    t.values = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    t.offsets = {0, 9, 12};
    for (int i = 0; i < 9; ++i) {
      t.cell_offsets.push_back(static_cast<std::uint32_t>(t.cells.size()));
      t.cells.insert(t.cells.end(), {0, -1, 1});
      t.present.push_back(i % 3 == 0 ? 0 : 1);
    }
    t.cell_offsets.push_back(static_cast<std::uint32_t>(t.cells.size()));
    set_triangles(job, t);
    out.push_back(std::move(job));
  }
  return out;
}

TEST(SurfaceMergeFailedAllocation, APushOrFinishThatFailsLeavesTheRunAndItsRetryEndsItRight) {
  const std::vector<JobBytes> all = jobs();
  test_alloc::StatefulSteps<SurfaceMergerState> steps;
  steps.make = [] { return std::make_unique<SurfaceMergerState>(); };
  for (const JobBytes& bytes : all) {
    // What the host's push does: read the job, then merge it.
    steps.steps.push_back([&bytes](SurfaceMergerState& state, std::string& answer) {
      auto job = read_job(bytes);
      if (!job) return void(answer += job.error().message());
      auto merged = merge_surface_job(state, std::move(job).value());
      answer += merged ? "merged" : merged.error().message();
    });
  }
  // The finish's document: the host drops the run only once its whole result exists.
  steps.steps.push_back([](SurfaceMergerState& state, std::string& answer) {
    answer += finished_metadata_json(state).value();
  });
  steps.reading = state_text;
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(steps), 0u);
}

}  // namespace
}  // namespace om::area_surface
