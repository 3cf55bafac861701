#pragma once
// The surface schema 2 writer: one column record as a single OMBF surfaces frame (family 4)
// whose surfaces, building aggregates and warnings travel in the typed sections of the surface
// table. What schema 2 has no place for (a surface member no column holds, a null cell-area or
// cell-tris member, another shape of `aggregates`, an empty `warnings`) is refused. The frame is
// read back through the surfaces decoder and the frame route's row checks before it is written,
// so it never returns a frame that `read_surface_result` would refuse.
//
//   auto frame = surface_archive::encode_surface_schema2(columns);   // Result<RawBuffer, …>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_frame/frame_writer.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "json/json_tree.h"
#include "surface_archive/surface_columns.h"

namespace om::surface_archive {

// The bounds of the self-check and the write: everything open but the section count (18) and
// the metadata depth, which is the frame route's (32), so a deeper `attributes` is refused here
// instead of being written into a frame that reads back only as an error.
inline constexpr std::uint32_t kSchema2Sections = 18;
inline constexpr std::uint16_t kSchema2MetadataDepth = 32;
// The canonical writer's own bound on the metadata object.
inline constexpr std::uint16_t kSchema2WriterDepth = 64;

// A value column as the writer reads it, borrowed, in the variant order of `SurfaceValues`: a
// host's column is read where it lies instead of being copied first.
struct F16ValuesView {
  std::span<const std::uint16_t> values;
};
struct F32ValuesView {
  std::span<const float> values;
};
struct I16ValuesView {
  std::span<const std::int16_t> values;
  std::span<const std::uint8_t> valid;
  std::uint32_t divisor = 1;
};
struct F64ValuesView {
  std::span<const double> values;
};
using SurfaceValuesView = std::variant<F16ValuesView, F32ValuesView, I16ValuesView, F64ValuesView>;
SurfaceValuesView surface_values_view(const SurfaceValues& values);
std::size_t values_view_count(const SurfaceValuesView& values);

// `columns` must hold every per-surface column for each id (`read_surface_result` always does;
// other producers check their lengths first).
Result<RawBuffer, SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& columns);
// The same frame written into the bytes `out` places (its value column straight into its place);
// on a refusal, whatever `out` was given holds no frame.
Status<SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& columns,
                                                  binary_frame::FrameOutput& out);
// The same with `values` as the value column (`columns.values` is not read).
Status<SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& columns,
                                                  const SurfaceValuesView& values,
                                                  binary_frame::FrameOutput& out);

// The pieces, in the order the writer uses them.

// Role 1: the column in its own dtype, a cell without a value written as all-zero bits.
struct ValueSection {
  binary_frame::SectionDtype dtype;
  std::vector<std::uint8_t> bytes;
};
ValueSection value_section_bytes(const SurfaceValuesView& values);
ValueSection value_section_bytes(const SurfaceValues& values);
binary_frame::SectionDtype value_section_dtype(const SurfaceValuesView& values);
// The same bytes written into `out`, exactly count x width of them.
void write_value_section(const SurfaceValuesView& values, std::span<std::uint8_t> out);
// Role 2: bit i set where cell i holds a value (`surface_value_is_valid`); ceil(C / 8) bytes,
// bits past the last cell clear.
std::vector<std::uint8_t> validity_bitmap(const SurfaceValuesView& values);
std::vector<std::uint8_t> validity_bitmap(const SurfaceValues& values);
// Role 4: bit set where the area is not NaN.
std::vector<std::uint8_t> cell_area_bitmap(std::span<const float> cell_area);
// Role 7: bit set where the mask byte is not 0.
std::vector<std::uint8_t> triangle_mask_bitmap(std::span<const std::uint8_t> mask);

// The first member of a building object, in object order, other than area, mean and peak.
std::optional<std::string_view> extra_building_field(const json::Tree& tree, json::Tree::Id building);
// area, mean and peak of a building object (null as NaN); the first missing or refused member
// in that order gives the message.
Result<std::array<double, 3>, SurfaceResultError> read_building_aggregates(
    const json::Tree& tree, json::Tree::Id building, std::string_view id);

// The metadata object (schemaVersion, surfaceCount, aggregates, buildingCount, warningCount,
// valueDivisor for i16 values, attributes) as compact text; the writer then writes it canonical.
struct Schema2Counts {
  std::uint64_t surfaces = 0;
  bool aggregates = false;
  std::uint64_t buildings = 0;
  std::uint64_t warnings = 0;
  std::optional<std::uint32_t> value_divisor;
};
std::string write_surface_metadata(const Schema2Counts& counts, const json::Tree& attributes);

}  // namespace om::surface_archive
