#pragma once
// Value columns in the four wire dtypes: an owned column (`SurfaceValues`) and a checked view of
// a column exactly as the host hands it over (`WireValues`). Both read cell by cell as doubles,
// NaN for a cell that holds no value.
//
//   auto view = wire_values_new("i16", bytes, 100, bitmap);   // Result<WireValues, std::string>
//   double v = wire_values_at(view.value(), i);              // i below wire_values_count(view)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/word_table.h"

namespace om {

// The NaN of a cell without a value in 64-bit columns.
inline constexpr std::uint64_t kMissingF64Bits = 0x7FF8000000000000ull;

struct F16Values {
  std::vector<std::uint16_t> values;  // binary16 bit patterns
};
struct F32Values {
  std::vector<float> values;
};
struct I16Values {
  std::vector<std::int16_t> values;
  std::vector<std::uint8_t> valid;  // ceil(n / 8) bytes, bit i % 8 of byte i / 8; trailing bits 0
  std::uint32_t divisor = 1;        // at least 1
};
struct F64Values {
  std::vector<double> values;
};

// The variant order is the dtype order of the wire: F16, F32, I16, F64.
using SurfaceValues = std::variant<F16Values, F32Values, I16Values, F64Values>;

enum class WireDtype : std::uint8_t { F16, I16, F32, F64 };

// The two words of each dtype: its wire name, and the array code the host's columns carry.
inline constexpr auto kWireDtypes = make_word_table<WireDtype>(
    "unknown value dtype {1}",
    {{WireDtype::F16, "f16"}, {WireDtype::I16, "i16"}, {WireDtype::F32, "f32"}, {WireDtype::F64, "f64"}});
inline constexpr auto kHostDtypeCodes = make_word_table<WireDtype>(
    "unknown value dtype {1}",
    {{WireDtype::F16, "f2"}, {WireDtype::I16, "i2"}, {WireDtype::F32, "f4"}, {WireDtype::F64, "f8"}});

// A borrowed column: the caller keeps the bytes alive and unchanged while the view is read.
struct WireValues {
  WireDtype dtype;
  std::span<const std::uint8_t> values;  // little-endian cells, no alignment required
  std::span<const std::uint8_t> valid;   // the bitmap ("i16" only; may be longer than needed)
  std::uint32_t divisor;
};

std::size_t wire_dtype_width(WireDtype dtype);

// Checks, in order: the dtype name, the byte count against the width, the divisor, and for
// "i16" a bitmap with a bit per cell. The refusal is the message the host sees.
Result<WireValues, std::string> wire_values_new(std::string_view dtype,
                                                std::span<const std::uint8_t> values,
                                                std::uint32_t divisor,
                                                std::optional<std::span<const std::uint8_t>> valid);
// The same checks after the name, for a dtype already read.
Result<WireValues, std::string> wire_values_of(WireDtype dtype, std::span<const std::uint8_t> values,
                                               std::uint32_t divisor,
                                               std::optional<std::span<const std::uint8_t>> valid);

std::size_t wire_values_count(const WireValues& view);
double wire_values_at(const WireValues& view, std::size_t i);

// The dtype of an owned column (the variant order differs from the dtype order).
WireDtype surface_values_dtype(const SurfaceValues& values);
std::size_t surface_values_count(const SurfaceValues& values);
double surface_values_at(const SurfaceValues& values, std::size_t i);
// Infinities are values; NaN cells of the float variants and clear bits of I16 are not.
bool surface_value_is_valid(const SurfaceValues& values, std::size_t i);
std::vector<double> surface_values_to_f64(const SurfaceValues& values);

// All cells in input order. Columns without cells do not take part; when the others share a
// variant (and, for I16, a divisor) the result keeps it, otherwise it is F64 (an empty F64 when
// no column has cells).
SurfaceValues concat_surface_values(std::vector<SurfaceValues> parts);

}  // namespace om
