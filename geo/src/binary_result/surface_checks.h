#pragma once
// The per-section rules of a surfaces frame, shared by both metadata schemas: values and their
// bitmaps, the cell-area pair, the cell triangles, the expected role list and the reserved
// attribute names. Each check is one linear pass that stops at the first bad cell.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "binary_result/result_metadata.h"
#include "core/result.h"

namespace om::result {

// One surface's place in the cell space: cells [start, end).
struct SurfaceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool has_cell_area = false;
  bool has_cell_tris = false;
};

// The state of one placement member ("origin", "u-axis", "v-axis") of a schema-1 surface.
struct PlacementMember {
  enum class State : std::uint8_t { Absent, NotArray, Bad, Good };
  State state = State::Absent;
  double xyz[3] = {0, 0, 0};
};

// What the checks need of a schema-1 surface's attributes, read in one pass; `text` is the
// object's JSON text inside the metadata, for readers that want the other members.
struct SurfaceAttributes {
  bool reserved = false;
  PlacementMember placement[3];
  std::string_view text;
};
inline constexpr std::string_view kPlacementNames[3] = {"origin", "u-axis", "v-axis"};

Status<ResultError> check_surface_values(const binary_frame::FrameSection& values,
                                         const binary_frame::FrameSection& validity,
                                         std::uint64_t cell_count,
                                         std::optional<std::uint32_t> value_divisor,
                                         bool allow_narrow);

// [1, 2], then 3 and 4 with cell area, 5 to 7 with cell triangles, 8 to 18 for schema 2.
std::vector<std::uint16_t> expected_surface_roles(std::uint8_t schema_version, bool any_cell_area,
                                                  bool any_cell_tris);

// A name a schema-1 surface's attributes may not use: "values", "nu", "nv", "cell-area",
// "cell-tris", or one starting "values_", "cell-area_" or "cell-tris_".
bool surface_attribute_name_reserved(std::string_view key);

Status<ResultError> check_surface_attributes(const SurfaceAttributes& attributes);

// Root names the decoders add: "output", "surfaces", "output_*"; schema 2 also "aggregates" and
// "warnings".
Status<ResultError> check_surface_root_attributes(const AttributeObject& attributes,
                                                  bool schema2);

Status<ResultError> check_cell_area_absent(std::span<const SurfaceSpan> spans,
                                           const binary_frame::FrameSection& cell_area,
                                           const binary_frame::FrameSection& cell_area_validity);

Status<ResultError> check_cell_triangles(std::span<const SurfaceSpan> spans,
                                         const binary_frame::FrameSection& offsets,
                                         const binary_frame::FrameSection& values,
                                         const binary_frame::FrameSection& validity,
                                         std::uint64_t cell_count,
                                         std::uint64_t max_triangle_values);

}  // namespace om::result

namespace om::json {
template <>
struct Reader<result::SurfaceAttributes> {
  static bool read(RecordReader& r, result::SurfaceAttributes& out);
};
}  // namespace om::json
