#pragma once
// Schema 2 of the surfaces frame: the metadata only counts surfaces, buildings and warnings; the
// ids, grid sizes, flags, placements, header rows, building aggregates and warnings travel in the
// surface table, sections 8 to 18. Numeric rows are read in place by index; only texts and the
// cell offsets are materialised.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "binary_result/result_metadata.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om::result {

inline constexpr std::uint16_t kFirstTableRole = 8;
inline constexpr std::uint16_t kLastTableRole = 18;
// u32 offsets: a text table and the cell space end at 2^32 - 1.
inline constexpr std::uint64_t kMaxTableBytes = 4294967295u;

struct SurfaceMetadataV2 {
  std::uint8_t schema_version = 0;
  std::uint64_t surface_count = 0;
  bool aggregates = false;
  std::uint64_t building_count = 0;
  std::uint64_t warning_count = 0;
  std::optional<std::uint32_t> value_divisor;
  json::Defaulted<AttributeObject> attributes;
};

struct SurfaceTable {
  AttributeObject attributes;
  std::optional<std::uint32_t> value_divisor;
  bool aggregates = false;
  std::vector<std::string> surface_ids;
  std::vector<std::uint64_t> cell_offsets;  // surface count + 1
  binary_frame::FrameSection sizes, flags, placements, rows;
  std::vector<std::string> building_ids;
  binary_frame::FrameSection building_aggregates;
  std::vector<std::string> warnings;
};

Result<SurfaceTable, ResultError> read_surface_table(
    std::string_view metadata_text, std::span<const binary_frame::FrameSection> sections,
    std::uint64_t max_cells);

// The `count` texts of a bytes section and its u32 end offsets; `name` starts the messages.
Result<std::vector<std::string>, ResultError> read_string_table(
    std::span<const binary_frame::FrameSection> sections, std::uint16_t bytes_role,
    std::uint16_t offsets_role, std::uint64_t count, std::string_view name);

// Row readers; `i` below the surface count of a table `read_surface_table` accepted.
std::array<double, 9> surface_placement_at(const binary_frame::FrameSection& placements, std::size_t i);
std::array<double, 4> surface_row_at(const binary_frame::FrameSection& rows, std::size_t i);

// A JSON array of the values, non-finite ones as null.
std::string numbers_json(std::span<const double> values);
// The result's root object: the attributes, then "aggregates" when set, then "warnings" when any.
std::string surface_aggregates_json(const SurfaceTable& table);

// The writer's table, one growable byte buffer per role.
struct SurfaceTableBuffers {
  std::vector<std::uint8_t> id_bytes;
  std::vector<std::uint8_t> id_ends = std::vector<std::uint8_t>(4, 0);
  std::vector<std::uint8_t> sizes, flags, placements, rows;
  std::vector<std::uint8_t> building_id_bytes;
  std::vector<std::uint8_t> building_id_ends = std::vector<std::uint8_t>(4, 0);
  std::vector<std::uint8_t> aggregate_rows;
  std::vector<std::uint8_t> warning_bytes;
  std::vector<std::uint8_t> warning_ends = std::vector<std::uint8_t>(4, 0);
  std::uint64_t building_count = 0;
  bool aggregates = false;
};

// Roles 8 to 18 in order; they borrow the buffers.
std::vector<binary_frame::FrameSection> surface_v2_sections(const SurfaceTableBuffers& buffers);

Status<ResultError> push_building_aggregate(SurfaceTableBuffers& buffers, std::string_view id,
                                            double area, double mean, double peak);

}  // namespace om::result

template <>
struct om::json::Record<om::result::SurfaceMetadataV2> : om::json::RecordDefaults {
  using T = om::result::SurfaceMetadataV2;
  static constexpr std::string_view name = "SurfaceMetadataV2";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &T::schema_version),
      json::field("surfaceCount", &T::surface_count), json::field("aggregates", &T::aggregates),
      json::field("buildingCount", &T::building_count),
      json::field("warningCount", &T::warning_count),
      json::field("valueDivisor", &T::value_divisor), json::field("attributes", &T::attributes)};
};
