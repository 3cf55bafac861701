#pragma once
// The result contract every decoder of a result frame (families 2 to 7) applies before it turns
// the frame into columns: the schema version, the pass-through attributes that may not shadow a
// field the decoder adds, the numeric values pair, and the surfaces accessor.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_result/result_error.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om::result {

// Attribute keys a result may not carry: the decoders add fields of these names.
inline constexpr std::array<std::string_view, 20> kReservedResultFields = {
    "data", "root", "value", "shape", "output", "values", "length", "surface", "surfaces",
    "validity", "output_bin", "values_bin", "dictionary", "schemaVersion", "output_bin_dtype",
    "output_bin_shape", "values_bin_dtype", "values_bin_shape", "output_bin_encoding",
    "values_bin_encoding"};

// The valueDivisor of i16 values lies in 1..=kMaxValueDivisor.
inline constexpr std::uint32_t kMaxValueDivisor = 1000000;
// A surfaces frame has at most this many sections.
inline constexpr std::size_t kMaxSurfaceSections = 18;

// The result's pass-through attributes (`root`), keys in metadata order.
using ResultAttributes = json::Map<json::OwnedValue>;

// `schemaVersion` (0 to 255) of the metadata of a validated frame; other members are skipped.
Result<std::uint8_t, ResultError> read_schema_version(std::string_view metadata);

// Appends `"schemaVersion":{version}` to a compact object being written, after a comma unless
// it is the object's first member.
void write_schema_version(std::string& out, std::uint8_t version, bool first_member);

// The `root` member as an ordered map (empty when absent); a `root` that is not an object is
// MetadataInvalid with the reader's "invalid type: …, expected a map".
Result<ResultAttributes, ResultError> read_result_attributes(std::string_view metadata);

// ReservedShadow at the first key that equals a reserved result field (exact, case-sensitive).
Status<ResultError> check_reserved_result_fields(const ResultAttributes& attributes);

// The values section (role 1; f32, f64, i16 or f16; one value per cell) and its validity bitmap
// (role 2; u8; ceil(cells / 8) bytes, unused high bits zero): missing cells are all-zero slots,
// present float values are finite; i16 values need a divisor in 1..=1000000, floats none.
Status<ResultError> check_numeric_values_section(const binary_frame::FrameSection& values,
                                                 const binary_frame::FrameSection& validity,
                                                 std::uint64_t cells,
                                                 std::optional<std::uint32_t> value_divisor);

// The sections of a surfaces frame (family 4) in table order, at most 18 of them.
Result<std::vector<binary_frame::FrameSection>, ResultError> surface_frame_sections(
    const binary_frame::OmbfFrame& frame);

}  // namespace om::result
