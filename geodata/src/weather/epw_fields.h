#pragma once
// EPW data rows: one row read into a record (calendar checks refuse it naming its index; a value
// that cannot be read is a gap, never a refusal), and the rows of a file as hour columns with
// their gaps and calendar flags.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "text/white_space.h"
#include "weather/weather_error.h"

namespace om::weather {

// How a parsed value is recognised as missing against its field's sentinel.
enum class MissingRule : std::uint8_t {
  EqualsSentinel,  // within 0.000001 of the sentinel
  AtOrAbove,       // at least the sentinel
  Never,
};

struct EpwField {
  std::string_view name;
  MissingRule rule;
  double sentinel;
};

inline constexpr std::size_t kEpwFieldCount = 29;
inline constexpr std::size_t kCalendarCount = 5;
// Row k of the table is read from piece kFirstValuePiece + k.
inline constexpr std::size_t kFirstValuePiece = 6;
// Pieces 0 to 34 are all a row holds; a line is never split past them.
inline constexpr std::size_t kRowPieces = kFirstValuePiece + kEpwFieldCount;
// A shorter row is refused.
inline constexpr std::size_t kMinRowPieces = 22;
inline constexpr double kSentinelTolerance = 0.000001;

// The 29 EPW fields in file order; the names are the keys of the document's `values`,
// `missing` and `fields`.
inline constexpr std::array<EpwField, kEpwFieldCount> kEpwFieldTable = {{
    {"dryBulbTemperature", MissingRule::EqualsSentinel, 99.9},
    {"dewPointTemperature", MissingRule::EqualsSentinel, 99.9},
    {"relativeHumidity", MissingRule::EqualsSentinel, 999},
    {"atmosphericStationPressure", MissingRule::EqualsSentinel, 999999},
    {"extraterrestrialHorizontalRadiation", MissingRule::EqualsSentinel, 9999},
    {"extraterrestrialDirectNormalRadiation", MissingRule::EqualsSentinel, 9999},
    {"horizontalInfraredRadiationIntensity", MissingRule::EqualsSentinel, 9999},
    {"globalHorizontalRadiation", MissingRule::EqualsSentinel, 9999},
    {"directNormalRadiation", MissingRule::EqualsSentinel, 9999},
    {"diffuseHorizontalRadiation", MissingRule::EqualsSentinel, 9999},
    {"globalHorizontalIlluminance", MissingRule::AtOrAbove, 999900},
    {"directNormalIlluminance", MissingRule::AtOrAbove, 999900},
    {"diffuseHorizontalIlluminance", MissingRule::AtOrAbove, 999900},
    {"zenithLuminance", MissingRule::AtOrAbove, 9999},
    {"windDirection", MissingRule::EqualsSentinel, 999},
    {"windSpeed", MissingRule::EqualsSentinel, 999},
    {"totalSkyCover", MissingRule::EqualsSentinel, 99},
    {"opaqueSkyCover", MissingRule::EqualsSentinel, 99},
    {"visibility", MissingRule::EqualsSentinel, 9999},
    {"ceilingHeight", MissingRule::EqualsSentinel, 99999},
    {"presentWeatherObservation", MissingRule::Never, 0},
    {"presentWeatherCodes", MissingRule::Never, 0},
    {"precipitableWater", MissingRule::EqualsSentinel, 999},
    {"aerosolOpticalDepth", MissingRule::EqualsSentinel, 0.999},
    {"snowDepth", MissingRule::EqualsSentinel, 999},
    {"daysSinceLastSnowfall", MissingRule::EqualsSentinel, 99},
    {"albedo", MissingRule::EqualsSentinel, 999},
    {"liquidPrecipitationDepth", MissingRule::EqualsSentinel, 999},
    {"liquidPrecipitationQuantity", MissingRule::EqualsSentinel, 99},
}};

enum class Calendar : std::uint8_t { Year, Month, Day, Hour, Minute };
inline constexpr std::array<std::string_view, kCalendarCount> kCalendarNames = {
    "year", "month", "day", "hour", "minute"};

// A piece without White_Space at either end. Most pieces begin and end with a printable ASCII
// byte and stand as they are; the others go through the one trim.
inline std::string_view trim_piece(std::string_view piece) {
  const auto printable = [](char c) { return c > ' ' && c < '\x7F'; };
  if (!piece.empty() && printable(piece.front()) && printable(piece.back())) return piece;
  return text::trim_white_space(piece);
}

// An EPW integer: an optional sign, then ASCII digits only (leading zeros allowed), within the
// signed 64-bit range. `text` is already trimmed.
std::optional<std::int64_t> epw_integer(std::string_view text);

// An EPW number: the decimal grammar of text/decimal_text.h (inf, nan and overflowing literals
// read as non-finite values). `text` is already trimmed.
std::optional<double> epw_number(std::string_view text);

bool is_missing(const EpwField& field, double value);

// Splits `line` at its commas into at most `max` pieces (untrimmed views); returns how many
// pieces the line has, counted no further than `max`.
std::size_t split_pieces(std::string_view line, std::string_view* pieces, std::size_t max);

// One parsed data row; a NaN value is a gap.
struct EpwRow {
  std::array<std::int64_t, kCalendarCount> calendar{};
  std::array<double, kEpwFieldCount> values{};

  std::int64_t year() const { return calendar[0]; }
  std::int64_t month() const { return calendar[1]; }
  std::int64_t day() const { return calendar[2]; }
  std::int64_t hour() const { return calendar[3]; }
  std::int64_t minute() const { return calendar[4]; }
};

// Reads data row `index` (0-based among the data rows); refuses with D1 to D4.
Result<EpwRow, WeatherError> parse_epw_row(std::string_view line, std::uint64_t index);

// The hour columns of a file, allocated once for its row count.
struct EpwColumns {
  std::array<std::vector<std::int64_t>, kCalendarCount> calendar;
  std::array<std::vector<double>, kEpwFieldCount> values;  // NaN: a gap
  std::array<std::uint64_t, kEpwFieldCount> gaps{};        // gap rows per field
  bool is_leap_year = false;
  bool contiguous_hourly = true;

  explicit EpwColumns(std::size_t rows);
  std::size_t rows() const { return calendar[0].size(); }
  void push(const EpwRow& row);
  EpwRow row(std::size_t i) const;
};

// The gap counts, `is_leap_year` (some row is 29 February) and `contiguous_hourly` of pushed
// rows (at least one).
void build_epw_columns(EpwColumns& columns);

// A whole calendar year of hourly rows, 1 January hour 1 to 31 December hour 24.
bool full_year(const EpwColumns& columns);

}  // namespace om::weather
