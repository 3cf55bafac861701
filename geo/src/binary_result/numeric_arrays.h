#pragma once
// The grid families: numeric grids (family 2: one value per cell in f32, f64, i16 or f16, a
// validity bitmap, and extra arrays of up to four dimensions placed in the attribute tree) and
// categorical grids (family 3: u32 codes into a label dictionary).
//
//   auto grid = result::decode_numeric_grid(frame, max_cells);   // views into frame.bytes
//
// Both check the metadata, then the cell bound, then the sections, so an oversized grid is
// refused before a section is read. What they return borrows the frame buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "binary_result/result_metadata.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om::result {

struct NumericArrayMetadata {
  std::vector<std::string> path;
  std::vector<std::uint64_t> shape;
  std::uint16_t data_role = 0;
  std::optional<std::uint32_t> value_divisor;
  std::optional<std::uint16_t> validity_role;
};

struct GridMetadata {
  std::uint8_t schema_version = 0;
  std::array<std::uint64_t, 2> shape{};
  ResultRoot root = ResultRoot::Object;
  std::optional<std::uint32_t> value_divisor;
  json::Defaulted<AttributeObject> attributes;
  json::Defaulted<std::vector<NumericArrayMetadata>> arrays;
};

struct NumericArray {
  std::uint64_t index = 0;  // position in metadata.arrays
  binary_frame::FrameSection values;
  std::optional<binary_frame::FrameSection> validity;
};

struct NumericGrid {
  GridMetadata metadata;
  binary_frame::FrameSection values;
  binary_frame::FrameSection validity;
  std::vector<NumericArray> arrays;
};

Result<NumericGrid, ResultError> decode_numeric_grid(const binary_frame::OmbfFrame& frame,
                                                     std::uint64_t max_cells);

struct CategoricalGridMetadata {
  std::uint8_t schema_version = 0;
  std::array<std::uint64_t, 2> shape{};
  ResultRoot root = ResultRoot::Object;
  std::vector<std::string> dictionary;
  json::Defaulted<AttributeObject> attributes;
};

// The metadata and the two sections of a family-3 frame (`grid_frame_sections`).
Result<CategoricalGridMetadata, ResultError> decode_categorical_grid(
    std::string_view metadata_text, const binary_frame::FrameSection& codes,
    const binary_frame::FrameSection& validity, std::uint64_t max_cells);

}  // namespace om::result

template <>
struct om::json::Record<om::result::NumericArrayMetadata> : om::json::RecordDefaults {
  using T = om::result::NumericArrayMetadata;
  static constexpr std::string_view name = "NumericArrayMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("path", &T::path), json::field("shape", &T::shape),
      json::field("dataRole", &T::data_role), json::field("valueDivisor", &T::value_divisor),
      json::field("validityRole", &T::validity_role)};
};

template <>
struct om::json::Record<om::result::GridMetadata> : om::json::RecordDefaults {
  using T = om::result::GridMetadata;
  static constexpr std::string_view name = "GridMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &T::schema_version), json::field("shape", &T::shape),
      json::field("root", &T::root), json::field("valueDivisor", &T::value_divisor),
      json::field("attributes", &T::attributes), json::field("arrays", &T::arrays)};
};

template <>
struct om::json::Record<om::result::CategoricalGridMetadata> : om::json::RecordDefaults {
  using T = om::result::CategoricalGridMetadata;
  static constexpr std::string_view name = "CategoricalGridMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &T::schema_version), json::field("shape", &T::shape),
      json::field("root", &T::root), json::field("dictionary", &T::dictionary),
      json::field("attributes", &T::attributes)};
};
