#pragma once
// A grid result sent as a JSON response: one rectangular arm (`output` of a root object, or
// `values` as a root member or the root array itself) decoded into 32-bit floats or the codes
// of the fixed Lawson wind-comfort legend. Whatever is not one grid of one value domain is
// refused with the field and the reason; nothing is guessed.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "grid_response/grid_decode_error.h"

namespace om {

inline constexpr std::array<std::string_view, 8> LAWSON_LEGEND = {"A", "B",  "C",   "D",
                                                                  "E", "S", "S15", "S20"};
inline constexpr std::uint8_t kMissingCode = 255;
// The host's dtype words of the decoded cells: binary32 values, or one Lawson code a cell.
inline constexpr std::string_view kResponseValuesDtype = "f32";
inline constexpr std::string_view kResponseCodesDtype = "u8";
inline constexpr std::uint32_t kMissingF32Bits = 0x7FC00000u;

// The retired mixed-result fields, in the order a response is checked for them.
inline constexpr std::array<std::string_view, 8> kRetiredGridFields = {
    "output_bin",  "output_bin_dtype", "output_bin_shape", "output_bin_encoding",
    "values_bin",  "values_bin_dtype", "values_bin_shape", "values_bin_encoding"};
bool is_grid_wire_key(std::string_view key);

// The cells in row-major order: `values` for a numeric grid, `codes` for a categorical one.
struct ResponseGrid {
  ValueDomain kind = ValueDomain::Numeric;
  std::vector<float> values;           // numeric: one cell each, NaN 0x7FC00000 when missing
  std::vector<std::uint8_t> codes;     // categorical: one Lawson code (or kMissingCode) each
  std::vector<std::uint32_t> shape;    // [n] or [rows, cols]
};

// "numeric" or "categorical"; any other text is refused.
Result<ValueDomain, GridDecodeError> parse_value_domain(std::string_view text);

// The whole decode: the declared domain first, then the text.
Result<ResponseGrid, GridDecodeError> decode_grid_response(std::string_view text,
                                                           std::optional<std::string_view> expected_kind);

// Reads a response whose domain declaration is already settled.
Result<ResponseGrid, GridDecodeError> read_grid_response(std::string_view text,
                                                         std::optional<ValueDomain> declared);

// Decodes one arm given as its own JSON text; `field` names it in refusals.
Result<ResponseGrid, GridDecodeError> decode_json_grid_arm(std::string_view arm_text,
                                                           std::string_view field,
                                                           std::optional<ValueDomain> declared);

}  // namespace om
