#pragma once
// Building batches for parallel ray tracing: buildings cut in document order into runs of a fixed
// size, each batch optionally with the occluders whose footprint box comes within a halo of the
// batch's box. The manifest names keys only; geometry is never echoed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/tile_payload_error.h"
#include "json/json_document.h"

namespace om::surface_batch {

struct BatchBuilding {
  std::string_view key;
  std::vector<double> coordinates;     // a positive multiple of 3 long
  std::vector<std::uint32_t> indices;  // a multiple of 3 long, never compared with the vertices
  std::array<double, 2> min{};         // footprint box; empty: (+inf, +inf) .. (-inf, -inf)
  std::array<double, 2> max{};
};

struct BuildingBatch {
  std::vector<std::uint32_t> members;                   // consecutive, ascending
  std::optional<std::vector<std::uint32_t>> occluders;  // halo mode only, ascending
};

// A batch size of 0 counts as 1. Never fails.
std::vector<BuildingBatch> plan_building_batches(std::span<const BatchBuilding> buildings, std::uint64_t batch_size,
                                                 std::optional<double> halo_radius_m);

// The batch's occluders, or every building when it has none.
std::vector<std::uint32_t> batch_indices_or_identity(const BuildingBatch& batch, std::size_t building_count);

// The members of a JSON object, in its order; the first refused building ends it. The buildings
// borrow their keys from the object's document.
Result<std::vector<BatchBuilding>, TilePayloadError> read_batch_buildings(json::Value object);

// The manifest {"batches":[[key...]],"occluder_sets":null|[[key...]]}, compact.
Result<std::string, TilePayloadError> batch_buildings(std::string_view buildings_json, std::uint64_t batch_size,
                                                      std::optional<double> halo_radius_m);

}  // namespace om::surface_batch
