#pragma once
// The surfaces family (4): one value per cell of every analysed surface, with a validity bitmap,
// and optionally a cell area and cell triangles per cell. Schema 1 lists the surfaces in the
// metadata; schema 2 carries them in the surface table (surface_v2.h). One decoder serves both,
// and the writer runs it over a frame before writing it.
//
//   auto view = result::decode_surfaces_family(frame, max_cells, max_triangle_values);
//
// The view borrows the frame buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "binary_result/result_metadata.h"
#include "binary_result/surface_checks.h"
#include "binary_result/surface_v2.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om::result {

struct SurfaceFrameMetadata {
  std::string id;
  std::array<std::uint64_t, 2> shape{};
  std::uint64_t start = 0;
  bool has_cell_area = false;
  bool has_cell_tris = false;
  json::Defaulted<SurfaceAttributes> attributes;
};

struct SurfaceMetadata {
  std::uint8_t schema_version = 0;
  std::vector<SurfaceFrameMetadata> frames;
  std::optional<std::uint32_t> value_divisor;
  json::Defaulted<AttributeObject> attributes;
};

// The decoder's result before the sections are attached.
struct DecodedSurfaces {
  std::uint8_t schema_version = 0;
  std::variant<SurfaceMetadata, SurfaceTable> metadata;
  std::optional<std::uint32_t> value_divisor;
  std::vector<SurfaceSpan> spans;
  std::uint64_t cell_count = 0;
};

struct SurfaceFrameView : DecodedSurfaces {
  binary_frame::FrameSection values, validity;
  std::optional<binary_frame::FrameSection> cell_area, cell_area_validity, triangle_offsets,
      triangle_values, triangle_validity;
};

// The bounds of a frame about to be written.
struct SurfaceLimits {
  binary_frame::FrameLimits frame;
  std::uint64_t max_cells;
  std::uint64_t max_triangle_values;
};

Result<SurfaceFrameView, ResultError> decode_surfaces_family(const binary_frame::OmbfFrame& frame,
                                                             std::uint64_t max_cells,
                                                             std::uint64_t max_triangle_values);
Status<ResultError> validate_surfaces_family(const binary_frame::OmbfFrame& frame,
                                             std::uint64_t max_cells,
                                             std::uint64_t max_triangle_values);
Result<DecodedSurfaces, ResultError> decode_surface_frame(
    std::string_view metadata_text, std::span<const binary_frame::FrameSection> sections,
    std::uint64_t max_cells, std::uint64_t max_triangle_values);
Result<DecodedSurfaces, ResultError> verify_surface_frame(
    std::string_view metadata_text, std::span<const binary_frame::FrameSection> sections,
    const SurfaceLimits& limits);

}  // namespace om::result

template <>
struct om::json::Record<om::result::SurfaceFrameMetadata> : om::json::RecordDefaults {
  using T = om::result::SurfaceFrameMetadata;
  static constexpr std::string_view name = "SurfaceFrameMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("id", &T::id), json::field("shape", &T::shape), json::field("start", &T::start),
      json::field("hasCellArea", &T::has_cell_area),
      json::field("hasCellTris", &T::has_cell_tris), json::field("attributes", &T::attributes)};
};

template <>
struct om::json::Record<om::result::SurfaceMetadata> : om::json::RecordDefaults {
  using T = om::result::SurfaceMetadata;
  static constexpr std::string_view name = "SurfaceMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &T::schema_version), json::field("frames", &T::frames),
      json::field("valueDivisor", &T::value_divisor), json::field("attributes", &T::attributes)};
};
