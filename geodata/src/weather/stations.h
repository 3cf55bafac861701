#pragma once
// Station data cut to a run's hour window, and a station catalog ranked by distance from a site.
// Both read parsed documents and write compact JSON straight from them: the hourly arrays are
// never copied, only their kept elements are written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "weather/weather_error.h"

namespace om::weather {

// The six integers of a time window. Hours are hours of the day, compared with a row's EPW
// hour minus one; no range is imposed on any field.
struct HourWindow {
  std::int64_t start_month = 0;
  std::int64_t start_day = 0;
  std::int64_t start_hour = 0;
  std::int64_t end_month = 0;
  std::int64_t end_day = 0;
  std::int64_t end_hour = 0;
};

// The window of a parsed time period object, or R1 naming the first field missing or not an
// integer (start_month for a time period that is not an object).
Result<HourWindow, WeatherError> read_hour_window(json::Value time_period);

// True when the row's month, day and EPW hour lie inside the window (bounds inclusive; month
// and hour ranges wrap, a same-month day range does not).
bool matches_time_range(std::int64_t month, std::int64_t day, std::int64_t hour,
                        const HourWindow& window);

// The rows of a `weatherData` object that a window keeps, after every member's length has been
// checked in member order.
struct RowSelection {
  std::vector<std::uint8_t> keep;  // one flag per row
  std::uint64_t rows = 0;          // n, the length of `month`
  std::uint64_t kept = 0;          // the rows the window selects
};

// R2 for a `weather_data` that is not an object, then R3, R4 and R5 in the order the calendar
// arrays and the members are read.
Result<RowSelection, WeatherError> select_rows(json::Value weather_data, const HourWindow& window);

// `array` (of `selection.rows` entries) written as the JSON array of its kept elements.
void write_kept(json::Value array, const RowSelection& selection, std::string& out);

// The station data object with every hourly array of `weatherData` cut to the window's rows,
// as compact JSON; members are written in their input order. R1 to R5 as the first refusal.
Result<std::string, WeatherError> filter_hours(json::Value station, json::Value time_period);

// The same over JSON texts, the station read first; text that is not JSON gives the reader's
// message.
Result<std::string, WeatherError> weather_filter_hours(std::string_view station_text,
                                                       std::string_view time_period_text);

// Great-circle distance in km on a sphere of 6378.1 km, computed in the written order;
// `cos_lat0` is cos(lat0 * k), computed once per query.
double station_distance_km(double lat0, double lon0, double cos_lat0, double lat, double lon);

// The degrees-to-radians factor of the distance.
inline constexpr double kDegreesToRadians = 0.017453292519943295;

// The placeable stations of a parsed catalog within `radius_km`, nearest first (ties in catalog
// order), cut to `limit`, as a compact JSON array of {uuid, fileName, location_data}.
Result<std::string, WeatherError> nearest_stations(json::Value catalog, double lat, double lon,
                                                   double radius_km, std::uint64_t limit);

Result<std::string, WeatherError> weather_nearest_stations(std::string_view catalog_text,
                                                           double lat, double lon,
                                                           double radius_km, std::uint64_t limit);

}  // namespace om::weather
