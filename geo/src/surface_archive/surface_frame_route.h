#pragma once
// The frame route of the surface reader: an OMBF document of the surfaces family (schema 1 or 2)
// becomes the same column record as the JSON route; a valid frame of another family is
// not-surface. The value column keeps its wire dtype (an f16 result stays two bytes a cell);
// section data is read in place and only ids, texts and the built columns are copied.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "json/json_record.h"
#include "surface_archive/surface_columns.h"

namespace om::surface_archive {

// A member kept as its exact source text, from its first to its last character.
struct RawJson {
  std::string_view text;
};

// The second, text-keeping read of a schema 1 metadata text.
struct RawFrame {
  std::optional<RawJson> attributes;  // absent or null: none
};
struct RawMetadata {
  std::optional<RawJson> attributes;
  std::vector<RawFrame> frames;
};

Result<SurfaceRead, SurfaceResultError> read_surface_frame(std::span<const std::uint8_t> bytes,
                                                           const SurfaceReadLimits& limits);

// The value column of a frame as it lies in the frame's bytes (borrowed, as the frame is).
struct FrameValueColumn {
  binary_frame::FrameSection values;
  std::span<const std::uint8_t> validity;  // at least ceil(cells / 8) bytes
  std::uint64_t cells = 0;
  std::uint32_t divisor = 1;  // i16 only
};
// As above, for a caller that writes the value column into its final place itself: with
// `in_place` given, the column is not copied (the record holds an empty column of its dtype and
// `*in_place` the column as it lies), and a frame without a cell-area section leaves `cell_area`
// empty instead of a NaN per cell.
Result<SurfaceRead, SurfaceResultError> read_surface_frame(std::span<const std::uint8_t> bytes,
                                                           const SurfaceReadLimits& limits,
                                                           std::optional<FrameValueColumn>* in_place);
// The column the route copies into the record, written into `out` (cells x width bytes): a cell
// whose validity bit is clear holds the dtype's NaN; i16 cells as they lie (the bitmap's first
// ceil(cells / 8) bytes are the column's `valid`).
void write_frame_values(const FrameValueColumn& column, std::span<std::uint8_t> out);
// The column's wire dtype (f16, f32, i16 or f64, as the record's column would have).
WireDtype frame_values_dtype(const FrameValueColumn& column);

// The row checks of a schema 2 surface (grid-size, area, mean, peak), the first failing one's
// message. The schema 2 writer applies them too, so it never returns a frame this route refuses.
Status<SurfaceResultError> check_surface_row(std::string_view id, const std::array<double, 4>& row);

// Element i of a typed section as a double: f16, f32 and f64 exactly, i16 as its integer (no
// divisor); NaN for any other dtype.
double section_value_f64(const binary_frame::FrameSection& section, std::uint64_t i);

// One f32 per cell: NaN (0x7FC00000) where the bitmap's bit is clear, else the element (f32
// unchanged, any other dtype through section_value_f64 rounded to f32).
std::vector<float> section_f32_column(const binary_frame::FrameSection& section,
                                      std::span<const std::uint8_t> bitmap, std::uint64_t cells);

}  // namespace om::surface_archive

template <>
struct om::json::Reader<om::surface_archive::RawJson> {
  static bool read(RecordReader& r, om::surface_archive::RawJson& out);
};

template <>
struct om::json::Record<om::surface_archive::RawFrame> : om::json::RecordDefaults {
  using T = om::surface_archive::RawFrame;
  static constexpr std::string_view name = "RawFrame";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr auto fields = std::tuple{json::field("attributes", &T::attributes)};
};

template <>
struct om::json::Record<om::surface_archive::RawMetadata> : om::json::RecordDefaults {
  using T = om::surface_archive::RawMetadata;
  static constexpr std::string_view name = "RawMetadata";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr auto fields =
      std::tuple{json::field("attributes", &T::attributes), json::field("frames", &T::frames)};
};
