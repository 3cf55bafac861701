#pragma once
// The analysis-surfaces response as the kernel reads it: the service's answer to a surface run,
// with the per-surface grids and aggregates and three echoes of the inputs it used (the identity
// fields). Everything is read strictly except the identity fields, which are read leniently
// (json_lenient.h): a malformed echo degrades to none, never to a refusal, because the host's
// reuse check that feeds on them must not fail on them.
//
// Records other than a surface entry may also come as arrays of their members in declaration
// order. Unknown members are skipped; those read straight from the text (the response, its
// aggregates, a building's aggregates) are only checked for well-formedness, at any depth, while
// every member of a surface entry is read as a value and counts against the depth limit.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "json/json_error.h"
#include "json/json_groups.h"
#include "json/json_lenient.h"
#include "json/json_record.h"

namespace om::surface_response {

// The wire keys of the identity fields, also the keys of the identity output.
inline constexpr std::string_view kSensorLayoutHashKey = "sensor-layout-hash";
inline constexpr std::string_view kGeometryHashesKey = "geometry-hashes";
inline constexpr std::string_view kSynthParamsKey = "synth-params";

struct SurfaceAggregates {
  double area;
  double mean;
  double peak;
  std::optional<double> total;
  std::optional<std::array<double, 5>> percentiles;
};

struct SurfaceGrid {
  std::array<double, 3> origin;
  std::array<double, 3> u_axis;
  std::array<double, 3> v_axis;
  double grid_size;
  std::uint32_t nu;  // cells along u
  std::uint32_t nv;  // cells along v
  std::optional<std::vector<std::optional<float>>> values;
  std::optional<std::vector<std::optional<std::vector<float>>>> cell_tris;
  std::optional<std::string> mask;
};

// One surface: the grid members and the aggregate members, side by side in one object.
struct SurfaceGridEntry {
  SurfaceGrid grid;
  SurfaceAggregates aggregates;
};

struct SurfaceResponseAggregates {
  json::Map<SurfaceAggregates> buildings;  // by building id
};

struct GeometryHashes {
  std::optional<std::string> buildings;
  std::optional<std::string> vegetation;
  std::optional<std::string> terrain;
  std::optional<std::string> context;
  std::optional<std::string> composed;
};

// The synthesis parameters a layout was built with, in their wire form: the mode is any text.
struct SurfaceSynthParams {
  std::string mode;
  double grid_size;
  double offset;
  std::uint64_t max_sensors;
  bool partial_cells;
  double min_coverage;
  bool emit_cell_tris;
  std::uint32_t surfgrid_version;
  std::optional<std::string> mesh_cleaning;
};

struct SurfaceModelResponse {
  json::Map<SurfaceGridEntry> surfaces;  // by surface id
  SurfaceResponseAggregates aggregates;
  double min_legend;
  double max_legend;
  std::uint64_t sensor_count;
  json::Lenient<std::string> sensor_layout_hash;
  json::Lenient<GeometryHashes> geometry_hashes;
  json::Lenient<SurfaceSynthParams> synth_params;
};

// One response document (nothing but whitespace after it), arrays and objects nested at most
// 127 levels where values are built. The identity fields follow lenient_opt (json::Lenient).
Result<SurfaceModelResponse, json::JsonError> read_surface_model_response(std::string_view text);

// The identity conversions of lenient_opt, from a value read already: the record, or none when
// the value does not convert (why is never shown).
std::optional<GeometryHashes> geometry_hashes_from_value(json::Value value);
std::optional<SurfaceSynthParams> synth_params_from_value(json::Value value);

}  // namespace om::surface_response

namespace om::json {

template <>
struct Record<surface_response::SurfaceAggregates> : RecordDefaults {
  using T = surface_response::SurfaceAggregates;
  static constexpr std::string_view name = "SurfaceAggregates";
  static constexpr auto fields = std::tuple{
      field("area", &T::area), field("mean", &T::mean), field("peak", &T::peak),
      field("total", &T::total), field("percentiles", &T::percentiles)};
};

template <>
struct Record<surface_response::SurfaceGrid> : RecordDefaults {
  using T = surface_response::SurfaceGrid;
  static constexpr std::string_view name = "SurfaceGrid";
  static constexpr auto fields = std::tuple{
      field("origin", &T::origin), field("u-axis", &T::u_axis), field("v-axis", &T::v_axis),
      field("grid-size", &T::grid_size), field("nu", &T::nu), field("nv", &T::nv),
      field("values", &T::values), field("cell-tris", &T::cell_tris), field("mask", &T::mask)};
};

template <>
struct Record<surface_response::SurfaceGridEntry> {
  using T = surface_response::SurfaceGridEntry;
  static constexpr std::string_view name = "SurfaceGridEntry";
  static constexpr auto groups = std::tuple{group(&T::grid), group(&T::aggregates)};
};

template <>
struct Record<surface_response::SurfaceResponseAggregates> : RecordDefaults {
  using T = surface_response::SurfaceResponseAggregates;
  static constexpr std::string_view name = "SurfaceResponseAggregates";
  static constexpr auto fields = std::tuple{field("buildings", &T::buildings)};
};

template <>
struct Record<surface_response::GeometryHashes> : RecordDefaults {
  using T = surface_response::GeometryHashes;
  static constexpr std::string_view name = "GeometryHashes";
  static constexpr auto fields = std::tuple{
      field("buildings", &T::buildings), field("vegetation", &T::vegetation),
      field("terrain", &T::terrain), field("context", &T::context),
      field("composed", &T::composed)};
};

template <>
struct Record<surface_response::SurfaceSynthParams> : RecordDefaults {
  using T = surface_response::SurfaceSynthParams;
  static constexpr std::string_view name = "SurfaceSynthParams";
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode), field("grid-size", &T::grid_size), field("offset", &T::offset),
      field("max-sensors", &T::max_sensors), field("partial-cells", &T::partial_cells),
      field("min-coverage", &T::min_coverage), field("emit-cell-tris", &T::emit_cell_tris),
      field("surfgrid-version", &T::surfgrid_version),
      field("mesh-cleaning", &T::mesh_cleaning)};
};

template <>
struct Record<surface_response::SurfaceModelResponse> : RecordDefaults {
  using T = surface_response::SurfaceModelResponse;
  static constexpr std::string_view name = "SurfaceModelResponse";
  static constexpr auto fields = std::tuple{
      field("surfaces", &T::surfaces), field("aggregates", &T::aggregates),
      field("min-legend", &T::min_legend), field("max-legend", &T::max_legend),
      field("sensor-count", &T::sensor_count),
      field(surface_response::kSensorLayoutHashKey, &T::sensor_layout_hash),
      field(surface_response::kGeometryHashesKey, &T::geometry_hashes),
      field(surface_response::kSynthParamsKey, &T::synth_params)};
};

}  // namespace om::json
