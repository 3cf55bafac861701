#pragma once
// The header of one surface (origin, u-axis, v-axis, grid-size, nu, nv, area, mean, peak) read
// from the JSON texts of its nine members and checked, with the message of the first violation.
// Both routes of the surface reader call it, so a bad header reads the same on either: the JSON
// route hands over each member's raw text, the frame route each schema 1 attribute written back
// as compact JSON and nu, nv as decimal integers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_scanner.h"

namespace om::surface_archive {

struct SurfaceHeader {
  std::uint64_t cell_count = 0;  // nu × nv, below 2^53
  std::array<double, 3> origin{}, u_axis{}, v_axis{};
  double grid_size = 0, area = 0, mean = 0, peak = 0;
  std::uint32_t nu = 0, nv = 0;
};

// The nine members in the order they are read and named.
enum class HeaderMember : std::uint8_t { Origin, UAxis, VAxis, GridSize, Nu, Nv, Area, Mean, Peak, Count };
inline constexpr std::string_view kHeaderNames[] = {"origin", "u-axis", "v-axis", "grid-size", "nu",
                                                    "nv",     "area",   "mean",   "peak"};
inline constexpr std::size_t kHeaderMembers = static_cast<std::size_t>(HeaderMember::Count);
static_assert(std::size(kHeaderNames) == kHeaderMembers);

using HeaderTexts = std::array<std::optional<std::string_view>, kHeaderMembers>;

Result<SurfaceHeader, std::string> surface_header_json(std::string_view id, const HeaderTexts& texts);

// Rule N: one number from a text, or none ("not a number"). A decimal literal starting with '-'
// or a digit (or inf, infinity, nan after the sign) reads through std::from_chars, a literal
// beyond the range as ±inf or ±0; any other text as one JSON value with JSON whitespace around.
std::optional<double> read_number_text(std::string_view text);

// Rules V, U and F; `member` names the member in the messages.
Result<std::array<double, 3>, std::string> read_header_vector(std::string_view id,
                                                              std::string_view member,
                                                              std::optional<std::string_view> text);
Result<std::uint32_t, std::string> read_header_u32(std::string_view id, std::string_view member,
                                                   std::optional<std::string_view> text);
Result<double, std::string> read_header_number(std::string_view id, std::string_view member,
                                               std::optional<std::string_view> text);

// The value of a decimal literal (the grammar already checked): the nearest double, ±inf or ±0
// where the literal lies beyond the range.
double literal_value(std::string_view literal);

// JSON steps at the scanner's position, under its depth budget; false with the scanner's error
// on a syntax error or the end of the text.
// One whole value: a number as its nearest double in `out`, any other value skipped whole
// (`out` none). Numbers are checked for their grammar and converted by `literal_value`.
bool read_number_value(json::detail::Scanner& s, std::optional<double>& out);
// Inside an object (after its '{' or a member): `more` false at the closing brace (consumed);
// otherwise one member name, its colon and its value are consumed.
bool skip_object_member(json::detail::Scanner& s, bool& first, bool& more, std::string& scratch);

// Copies or skips one value whole: strict depth and strings, numbers only checked for their
// grammar, so a literal beyond the double range is no error here.
bool skip_raw_value(json::detail::Scanner& s, std::string& scratch);

}  // namespace om::surface_archive
