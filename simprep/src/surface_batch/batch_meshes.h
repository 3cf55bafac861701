#pragma once
// The mesh side of exact batching: buildings read once into meshes, prepared once (one mesh per
// id, optionally seated on the terrain, a seed estimate each, welded), and any list of them
// counted as one scene within a work budget. The batching decides which lists to count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "surfgrid/surfgrid_params.h"
#include "synthesis/synth_args.h"
#include "terrain/terrain_sampler.h"
#include "wire/wire_mesh.h"

namespace om::surface_batch {

// One building: its id, positions (x, y, z triples) and triangles (every corner below the
// positions' count).
struct BatchMesh {
  std::string id;
  wire::WireMesh mesh;
};

// (building id, seed estimate); the ids are borrowed from the meshes they name.
using SeedEstimate = std::pair<std::string_view, double>;

// Everything a count reads, built once per plan and only read afterwards.
struct BatchCountContext {
  std::vector<BatchMesh> meshes;
  std::unordered_map<std::string_view, std::size_t> index;  // id -> position in `meshes`
  const terrain::TerrainSampler* terrain = nullptr;
  const surfgrid::SurfgridParams* params = nullptr;
  std::uint64_t work_budget = 0;
};

// One count: the retained sensors, or the scene's region grid cells past the budget.
struct BatchCount {
  bool over_work_budget = false;
  std::uint64_t sensors = 0;  // counted
  std::uint64_t cells = 0;    // over the budget: the scene's total
  std::uint64_t budget = 0;
};

// Every entry in map order; the first that does not read refuses as "geometry {id}: {text}".
Result<std::vector<BatchMesh>, std::string> read_batch_meshes(std::span<const synthesis::GeometryEntry> entries);

// One mesh per id: the first occurrence's place, the last occurrence's mesh.
std::vector<BatchMesh> index_batch_meshes(std::vector<BatchMesh> meshes);

struct PreparedBatchMeshes {
  BatchCountContext context;
  std::vector<SeedEstimate> estimates;  // one per prepared mesh, in its order
};
// Never fails. The context borrows `params` and `terrain`.
PreparedBatchMeshes prepare_batch_meshes(std::vector<BatchMesh> meshes, const surfgrid::SurfgridParams& params,
                                         const terrain::TerrainSampler* terrain, bool auto_align,
                                         std::uint64_t work_budget);

// `ids` non-empty, each in the context's index. A count starts its own work total at zero.
Result<BatchCount, std::string> count_batch_sensors(const BatchCountContext& context,
                                                    std::span<const std::string_view> ids);

}  // namespace om::surface_batch
