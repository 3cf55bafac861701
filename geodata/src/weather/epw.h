#pragma once
// EPW text into the weather document: decoding, header lines, data rows under the size and row
// limits, the sub-hourly refusals, and the document streamed from the typed columns into one
// buffer with its identity.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "weather/epw_fields.h"
#include "weather/weather_error.h"

namespace om::weather {

// Kernel bounds; the options may only lower them.
inline constexpr std::uint64_t kMaxEpwBytes = 16777216;  // 16 MiB, a byte-order mark included
inline constexpr std::uint64_t kMaxEpwRows = 8784;       // the hours of a leap year

inline constexpr std::string_view kWeatherSchema = "om.weather/1";
inline constexpr std::string_view kEpwHourRange = "1-24";

struct EpwLimits {
  std::uint64_t max_bytes = kMaxEpwBytes;
  std::uint64_t max_rows = kMaxEpwRows;
};

// The options document: null or an object of `max_bytes` and `max_rows`, judged in member order
// (O1 to O4); text that is not JSON gives the reader's message.
Result<EpwLimits, WeatherError> parse_epw_options(std::string_view options_json);

// The closed range of a LOCATION number. Time zones reach +14: places at UTC+13 and +14 exist.
struct LocationRange {
  std::string_view name;
  double low;
  double high;
};
inline constexpr std::array<LocationRange, 4> kLocationRanges = {{
    {"latitude", -90, 90},
    {"longitude", -180, 180},
    {"time_zone", -12, 14},
    {"elevation", -1000, 9999.9},
}};
inline constexpr std::array<std::string_view, 5> kLocationTexts = {"city", "state", "country",
                                                                   "source", "station_id"};

struct EpwFile {
  std::array<std::string, 5> location_texts;  // in kLocationTexts order
  std::array<double, 4> location_numbers{};   // in kLocationRanges order
  std::optional<std::int64_t> data_periods;
  EpwColumns columns{0};
  bool full_year = false;
};

// Reads an EPW file's bytes into its location, period and columns, or the first refusal (E1 to
// E7, D1 to D4) in the order of the reading steps.
Result<EpwFile, WeatherError> read_epw(std::string_view bytes, const EpwLimits& limits);

// The identity of a file's document, computed from its typed columns.
std::string epw_identity(const EpwFile& file);

// The weather document as compact JSON text, `identity` as its identity value.
std::string write_weather_document(const EpwFile& file, std::string_view identity);

// read_epw, then the document with its identity.
Result<std::string, WeatherError> parse_epw(std::string_view bytes, const EpwLimits& limits);

// The options first (a bad option is reported whatever the text), then the file.
Result<std::string, WeatherError> weather_parse_epw(std::string_view text,
                                                    std::string_view options_json);

}  // namespace om::weather
