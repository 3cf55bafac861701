#pragma once
// Tree points to placed meshes: every element of a feature list becomes its registry template,
// scaled by the tree's crown diameter and height and moved to its plan position.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_document.h"
#include "vegetation/vegetation_error.h"
#include "vegetation/vegetation_registry.h"

namespace om::vegetation {

// From this many features the trees are meshed on the worker pool.
inline constexpr std::size_t kParallelTreesFrom = 2048;

// One placed tree. `triangles` is shared by the trees of one template; `transmissivity` borrows
// the feature document.
struct TreeMesh {
  std::vector<double> positions;
  std::shared_ptr<const std::vector<std::uint32_t>> triangles;
  std::optional<json::Value> transmissivity;
  std::int64_t mesh_id = 0;
};

// What a call shares among its trees, read only once built: the templates, their index by model
// id, each template's check (done once, consulted for every tree that uses it) and the reference.
struct MeshContext {
  struct Checked {
    std::shared_ptr<const std::vector<std::uint32_t>> triangles;  // null when refused
    std::optional<VegetationError> refusal;
    std::string indices_json;  // the triangles as a JSON list, written once
  };
  std::span<const VegetationTemplate> templates;
  flat_table::Map<std::string_view, std::size_t> index;
  std::vector<Checked> checked;
  double reference_lon;
  double reference_lat;
  double cos_ref;

  MeshContext(std::span<const VegetationTemplate> templates, double reference_lon,
              double reference_lat);
  // The template a feature uses, or its refusal (model, then template mesh).
  Result<std::size_t, VegetationError> resolve(json::Value feature) const;
};

Result<TreeMesh, VegetationError> mesh_tree_point(json::Value feature, const MeshContext& context);

// The mesh object: `mesh_id`, `coordinates` (null where not finite), `indices`, then
// `transmissivity` when present, compact.
void write_vegetation_mesh(std::string& out, const TreeMesh& mesh);
// The same writer with the triangles already written as a JSON list.
void write_vegetation_mesh(std::string& out, std::int64_t mesh_id,
                           std::span<const double> positions, std::string_view indices_json,
                           const std::optional<json::Value>& transmissivity);

// A call's list of mesh objects, formatted but not yet laid out: its exact size is known, so the
// host's own object can be made at that size and be the block `write` fills (on the pool), with no
// text joined and copied first.
class MeshListText {
 public:
  struct State;
  explicit MeshListText(std::unique_ptr<State> state);
  MeshListText(MeshListText&&) noexcept;
  MeshListText& operator=(MeshListText&&) noexcept;
  ~MeshListText();

  std::size_t size() const;
  // Writes the whole list into out[0, size()).
  void write(char* out) const;

 private:
  std::unique_ptr<State> state_;
};

// The whole call: features text (a JSON list), reference point, registry text, to the compact
// list of mesh objects, or the refusal message.
Result<MeshListText, std::string> points_to_meshes_text(
    std::string_view features_json, double reference_lon, double reference_lat,
    std::string_view registry_json, ExecutionPolicy policy = ExecutionPolicy::Parallel);
// The same list as one text.
Result<std::string, std::string> points_to_meshes_entry(
    std::string_view features_json, double reference_lon, double reference_lat,
    std::string_view registry_json, ExecutionPolicy policy = ExecutionPolicy::Parallel);

// ["height","height_m","crownDiameter","diameter_crown","diameter_m","crown_m"]
std::string vegetation_dimension_keys_json();

// Reads the feature list (top level a list) as the JSON reader words its faults.
Result<json::Document, std::string> read_feature_list(std::string_view features_json);
// Reads one JSON value, the reader's message on a fault.
Result<json::Document, std::string> read_registry_value(std::string_view registry_json);

}  // namespace om::vegetation
