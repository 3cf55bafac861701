#pragma once
// The request of an offline layout rebuild, read with its silent defaults; the re-anchoring of a
// job's documents from the site frame into its tile frame; and the seating of a job's buildings
// on the terrain.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "json/owned_document.h"
#include "terrain/terrain_sampler.h"

namespace om::facade_layout {

using LonLat = std::array<double, 2>;  // longitude, latitude in degrees

struct LayoutJobSpec {
  std::string job_id;
  std::optional<std::vector<std::string>> active_ids;  // in the given order
  std::optional<LonLat> tile_origin;
};

// The parsed request document stays inside the record, so `buildings` and `ground` are views
// into it (a repeated member keeps its first position and its last value).
struct FacadeLayoutRequest {
  json::OwnedDocument document;
  std::vector<json::Member> buildings = {};  // document order
  std::optional<json::Value> ground = {};    // an object
  std::optional<std::string> terrain_alignment = {};
  std::string mode = {};
  double grid_size = 0;
  double offset = 0;
  std::uint64_t max_sensors = 0;
  bool partial_cells = true;
  double min_coverage = 0.05;
  std::string mesh_cleaning = {};
  bool emit_cell_tris = false;
  std::uint32_t surfgrid_version = 0;
  std::optional<LonLat> site_origin = {};
  std::vector<LayoutJobSpec> jobs = {};
};

inline constexpr std::uint64_t kDefaultMaxSensors = 262144;
inline constexpr double kDefaultMinCoverage = 0.05;
inline constexpr std::uint32_t kDefaultSurfgridVersion = 7;
inline constexpr std::string_view kDefaultJobId = "job-0";

Result<FacadeLayoutRequest, std::string> read_facade_layout_request(std::string_view text);

// A document rewritten into another frame or seated: the new text and its members, in order.
struct RewrittenDocument {
  json::OwnedDocument document;
  std::vector<json::Member> members = {};
};

// None when the document stays as it came (an origin missing, or the two equal); otherwise the
// members moved by the affine from the site frame into the tile frame, in the same order.
Result<std::optional<RewrittenDocument>, std::string> reanchor_layout_job(std::span<const json::Member> members,
                                                                         const std::optional<LonLat>& site_origin,
                                                                         const std::optional<LonLat>& tile_origin);

// None when nothing is seated (`seat` false or no sampler); otherwise one member per id in UTF-8
// byte order, each a new object of textual `coordinates` and `indices` only.
Result<std::optional<RewrittenDocument>, std::string> seat_geometries_on_terrain(
    std::span<const json::Member> geometries, const terrain::TerrainSampler* terrain, bool seat);

}  // namespace om::facade_layout
