#pragma once
// Which buildings of one tile payload carry sensors (the tile owns them) and which only shade and
// reflect (context). A building is owned when the centre of its plan bounding box lies in the core
// box [0, core_x) x [0, core_y) of the tile frame. The tile frame is re-anchored per tile, so the
// core box can be smaller than the nominal one; the owned-by-nominal-but-not-by-core buildings
// form the shrink band, which the neighbouring tile claims.
//
// One centre rule serves the JSON route (meshes as JSON objects, possibly packed as
// `coordinates_bin`) and the buffer route (flat f64 coordinates), so both give the same answer for
// every mesh both can carry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"

namespace om::site {

struct OwnershipBoxes {
  double core_x, core_y, nominal_x, nominal_y;

  // The boxes of a payload split: each core extent defaults to the tile's inference size; the
  // nominal box is the inference square when the split reports its shrink band, else the core
  // box (so nothing is shrink band).
  static OwnershipBoxes for_split(double inference, std::optional<double> core_x,
                                  std::optional<double> core_y, bool report) {
    const double cx = core_x.value_or(inference);
    const double cy = core_y.value_or(inference);
    return report ? OwnershipBoxes{cx, cy, inference, inference} : OwnershipBoxes{cx, cy, cx, cy};
  }
  // The boxes of a partition: each nominal extent defaults to its core one.
  static OwnershipBoxes for_partition(double core_x, double core_y,
                                      std::optional<double> nominal_x,
                                      std::optional<double> nominal_y) {
    return {core_x, core_y, nominal_x.value_or(core_x), nominal_y.value_or(core_y)};
  }
};

// Mesh ids in input order; every id is in exactly one of `core` and `context`.
struct FacadeOwnership {
  std::vector<std::string_view> core;
  std::vector<std::string_view> context;
  std::vector<std::string_view> shrink_band;  // context meshes centred in the nominal box
  std::vector<std::string_view> packed;       // read from `coordinates_bin`
};

// Nothing when both extents are finite and positive, else the refusal text naming the failing
// axes. `label` is "core" or "nominal".
std::optional<std::string> core_extent(std::string_view label, double x, double y);

// `geometries` must be a JSON object (id -> mesh). Never fails: a mesh that cannot be read has no
// centre (core) or an unusable one (context).
FacadeOwnership partition_meshes(json::Value geometries, const OwnershipBoxes& boxes);

// {"core":[...],"context":[...],"shrink_band":[...],"packed":[...]}
std::string ownership_answer_json(const FacadeOwnership& ownership);

// The payload rewritten with the context buildings moved from `geometries` into
// `context-geometry`, as compact JSON, with the shrink band.
struct SplitPayload {
  std::vector<std::string_view> shrink_band;
  std::string payload;
};
Result<SplitPayload, std::string> split_core_context(json::Value payload,
                                                     const OwnershipBoxes& boxes);
// {"payload":{...},"shrink_band":[...]}
std::string split_report_json(const SplitPayload& split);

// The whole JSON-route partition of a `{id: mesh}` document: extents, then the object check.
Result<std::string, std::string> partition_core_context_json(json::Value geometries,
                                                             const OwnershipBoxes& boxes);

// The buffer route. The bytes are checked for whole f64 lanes and copied once into aligned
// doubles (with the host lock held); the partition then runs on the copy alone.
Result<std::vector<double>, std::string> coordinate_lanes(std::span<const std::uint8_t> bytes);
Result<FacadeOwnership, std::string> partition_core_context_buffers(
    std::span<const std::string> ids, std::span<const double> values,
    std::span<const std::uint32_t> offsets, const OwnershipBoxes& boxes);

}  // namespace om::site
