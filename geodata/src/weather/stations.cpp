/*
 * Serves station weather lookups. read_hour_window reads six integers. select_rows checks the
 * month, day and hour columns and every array's length in weatherData, then marks each row kept or
 * not; write_kept copies one array's kept entries. filter_hours and select_model_inputs both
 * follow that sequence. nearest_stations ranks catalog stations within a radius by great-circle
 * distance.
 */
#include "weather/stations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "weather/json_integer.h"
#include "weather/run_identity.h"

namespace om::weather {
namespace {

using K = WeatherErrorKind;
// An EPW hour minus one, and the window's hours, compared exactly: the hour -2^63 minus one
// lies below every bound instead of wrapping to the top of the range.
using Wide = __int128;

// This order is the calendar array's order in select_rows, which matches_time_range reads as
// month, day, hour.
constexpr std::array<std::string_view, 3> kCalendarKeys = {"month", "day", "hour"};

Result<std::vector<std::int64_t>, WeatherError> read_int_column(json::Value weather_data,
                                                                std::string_view name) {
  const std::optional<json::Value> column = weather_data.find(name);
  if (!column || !column->is_array()) return fail(WeatherError::named(K::NoColumnArray, name));
  std::vector<std::int64_t> out;
  out.reserve(column->size());
  for (const json::Value e : column->elements()) {
    const std::optional<std::int64_t> v = json_i64(e);
    if (!v) return fail(WeatherError::named(K::NonIntegerEntry, name));
    out.push_back(*v);
  }
  return out;
}

// Example, window 15 November to 10 February: the start month is past the end month, so months 11,
// 12, 1 and 2 pass, and the day checks then cut 10 November and 11 February. Within one month only
// start_day to end_day match.
bool date_matches(std::int64_t month, std::int64_t day, const HourWindow& w) {
  if (w.start_month == w.end_month) {
    return month == w.start_month && w.start_day <= day && day <= w.end_day;
  }
  const bool in_months = w.start_month < w.end_month
                             ? (w.start_month <= month && month <= w.end_month)
                             : (month >= w.start_month || month <= w.end_month);
  if (!in_months) return false;
  if (month == w.start_month && day < w.start_day) return false;
  if (month == w.end_month && day > w.end_day) return false;
  return true;
}

// EPW hours 1 to 24 are compared as 0 to 23. Example, start 22 and end 2: the window wraps
// midnight, so EPW hours 23, 24, 1, 2 and 3 match.
bool hour_matches(std::int64_t hour, const HourWindow& w) {
  const Wide h = static_cast<Wide>(hour) - 1;
  const Wide start = w.start_hour;
  const Wide end = w.end_hour;
  if (start == end) return h == start;
  if (start < end) return start <= h && h <= end;
  return h >= start || h <= end;
}

}  // namespace

Result<HourWindow, WeatherError> read_hour_window(json::Value time_period) {
  // A time_period that is not an object is reported under its first key; otherwise the first
  // missing or non-integer key is named.
  if (!time_period.is_object()) return fail(WeatherError::named(K::WindowField, kWindowKeys[0]));
  std::array<std::int64_t, 6> v{};
  for (std::size_t i = 0; i < kWindowKeys.size(); ++i) {
    const std::optional<json::Value> m = time_period.find(kWindowKeys[i]);
    const std::optional<std::int64_t> x = m ? json_i64(*m) : std::nullopt;
    if (!x) return fail(WeatherError::named(K::WindowField, kWindowKeys[i]));
    v[i] = *x;
  }
  return HourWindow{v[0], v[1], v[2], v[3], v[4], v[5]};
}

bool matches_time_range(std::int64_t month, std::int64_t day, std::int64_t hour,
                        const HourWindow& window) {
  return date_matches(month, day, window) && hour_matches(hour, window);
}

// The calendar columns must be integer arrays of one length n. Every other array member must be n
// or 0 long; members that are not arrays are not checked. keep holds one byte per row, and kept is
// their sum.
Result<RowSelection, WeatherError> select_rows(json::Value weather_data, const HourWindow& window) {
  if (!weather_data.is_object()) return fail(WeatherError::plain(K::NoWeatherData));
  std::array<std::vector<std::int64_t>, 3> calendar;
  for (std::size_t i = 0; i < kCalendarKeys.size(); ++i) {
    auto column = read_int_column(weather_data, kCalendarKeys[i]);
    if (!column) return fail(std::move(column).error());
    calendar[i] = std::move(column).value();
  }
  const std::uint64_t n = calendar[0].size();
  for (std::size_t i = 1; i < calendar.size(); ++i) {
    if (calendar[i].size() != n) {
      return fail(WeatherError::wrong_column_length(kCalendarKeys[i], calendar[i].size(), n));
    }
  }
  // Every length is checked before anything is written, so a refusal leaves no partial output.
  for (const json::Member m : weather_data.members()) {
    if (m.value.is_array() && m.value.size() != n && m.value.size() != 0) {
      return fail(WeatherError::wrong_column_length(m.key, m.value.size(), n));
    }
  }
  RowSelection selection;
  selection.rows = n;
  selection.keep.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool keep = matches_time_range(calendar[0][i], calendar[1][i], calendar[2][i], window);
    selection.keep[i] = keep ? 1 : 0;
    selection.kept += keep ? 1 : 0;
  }
  return selection;
}

// keep is indexed by element position, so array must have at least selection.rows elements.
// Callers pass only arrays exactly that long.
void write_kept(json::Value array, const RowSelection& selection, std::string& out) {
  out.push_back('[');
  bool first = true;
  std::size_t i = 0;
  for (const json::Value e : array.elements()) {
    if (selection.keep[i++]) {
      if (!first) out.push_back(',');
      first = false;
      json::write_compact(e, out, text::FloatLayout::Canonical);
    }
  }
  out.push_back(']');
}

Result<std::string, WeatherError> filter_hours(json::Value station, json::Value time_period) {
  auto window = read_hour_window(time_period);
  if (!window) return fail(std::move(window).error());
  const std::optional<json::Value> weather_data =
      station.is_object() ? station.find("weatherData") : std::nullopt;
  if (!weather_data) return fail(WeatherError::plain(K::NoWeatherData));
  auto selection = select_rows(*weather_data, window.value());
  if (!selection) return fail(std::move(selection).error());
  const RowSelection& rows = selection.value();

  // The hourly arrays are recognised by their place in the document: a repeated member writes
  // the value read last, at the place of its first key, so the places are looked up, not walked.
  std::vector<std::uint32_t> hourly;
  // Every array n long is filtered, the month, day and hour columns included. Empty arrays and
  // other values are written unchanged. With no rows nothing is replaced and the station is copied
  // whole.
  if (rows.rows > 0) {
    for (const json::Member m : weather_data->members()) {
      if (m.value.is_array() && m.value.size() == rows.rows) hourly.push_back(m.value.index());
    }
    std::sort(hourly.begin(), hourly.end());
  }
  std::string out;
  out.reserve(station.raw().size());
  json::write_compact(station, out, text::FloatLayout::Canonical,
                      [&](json::Value v, std::string& o) {
                        // Returning false lets write_compact write v as usual; returning true
                        // means write_kept has already written the filtered array.
                        if (!v.is_array()) return false;
                        if (!std::binary_search(hourly.begin(), hourly.end(), v.index())) {
                          return false;
                        }
                        write_kept(v, rows, o);
                        return true;
                      });
  return out;
}

Result<std::string, WeatherError> weather_filter_hours(std::string_view station_text,
                                                       std::string_view time_period_text) {
  auto station = json::parse(station_text);
  if (!station) return fail(WeatherError::not_json(station.error()));
  auto time_period = json::parse(time_period_text);
  if (!time_period) return fail(WeatherError::not_json(time_period.error()));
  return filter_hours(station.value().root(), time_period.value().root());
}

// Haversine distance: a is sin²(Δlat/2) plus cos lat · cos lat0 · sin²(Δlon/2), c is half the
// central angle, and 2c × 6378.1 is the distance in km. cos_lat0 comes from the caller, so one
// search computes it once. 1 - a is clamped at 0 in case rounding pushes a above 1.
double station_distance_km(double lat0, double lon0, double cos_lat0, double lat, double lon) {
  const double s1 = std::sin(((lat - lat0) * kDegreesToRadians) * 0.5);
  const double s2 = std::sin(((lon - lon0) * kDegreesToRadians) * 0.5);
  const double a = s2 * s2 * (std::cos(lat * kDegreesToRadians) * cos_lat0) + s1 * s1;
  const double c = std::atan2(std::sqrt(a), std::sqrt(std::max(1 - a, 0.0)));
  return (c + c) * 6378.1;
}

Result<std::string, WeatherError> nearest_stations(json::Value catalog, double lat, double lon,
                                                   double radius_km, std::uint64_t limit) {
  const std::optional<json::Value> stations =
      catalog.is_object() ? catalog.find("stations") : std::nullopt;
  if (!stations || !stations->is_array()) return fail(WeatherError::plain(K::NoStations));

  const double cos_lat0 = std::cos(lat * kDegreesToRadians);
  // (distance, place among the retained) pairs: the place breaks ties, so ordering the pairs
  // is the stable order by distance.
  std::vector<std::pair<double, std::uint32_t>> ranked;
  std::vector<json::Value> retained;
  for (const json::Value s : stations->elements()) {
    // Entries that are not objects, or that lack numeric lat and lon, are skipped without a
    // refusal.
    if (!s.is_object()) continue;
    const std::optional<json::Value> slat = s.find("lat");
    const std::optional<json::Value> slon = s.find("lon");
    if (!slat || !slon || !slat->is_number() || !slon->is_number()) continue;
    const double d = station_distance_km(lat, lon, cos_lat0, slat->to_f64(), slon->to_f64());
    // Because the test is negated, a NaN distance or radius drops the station, while a station
    // exactly at the radius stays.
    if (!(radius_km >= d)) continue;
    ranked.emplace_back(d, static_cast<std::uint32_t>(retained.size()));
    retained.push_back(s);
  }
  // Example, stations at 5, 2 and 5 km with limit 2: the pairs (5,0), (2,1) and (5,2) sort to
  // (2,1), (5,0), so the earlier of two equal distances wins. A limit of 0 gives [].
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, ranked.size()));
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                    ranked.end());

  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_array();
  for (std::size_t i = 0; i < keep; ++i) {
    const json::Value s = retained[ranked[i].second];
    w.begin_object();
    // Each listed object has exactly these three keys in this order, with null for any the station
    // lacks.
    for (const std::string_view key : {std::string_view("uuid"), std::string_view("fileName"),
                                       std::string_view("location_data")}) {
      w.key(key);
      if (const std::optional<json::Value> v = s.find(key)) {
        w.value(*v);
      } else {
        w.null();
      }
    }
    w.end_object();
  }
  w.end_array();
  return out;
}

Result<std::string, WeatherError> weather_nearest_stations(std::string_view catalog_text,
                                                           double lat, double lon,
                                                           double radius_km, std::uint64_t limit) {
  auto catalog = json::parse(catalog_text);
  if (!catalog) return fail(WeatherError::not_json(catalog.error()));
  return nearest_stations(catalog.value().root(), lat, lon, radius_km, limit);
}

}  // namespace om::weather
