/*
 * Builds the compact JSON object an analysis run sends. choose_set picks the input set from the
 * request's analysis_type and optional solar_model. read_hour_window and select_rows then mark the
 * document's rows inside time_period, and each set column is written with only its kept entries. A
 * null inside the window is refused. So is a full-year set whose window does not keep exactly the
 * year's row count.
 */
#include "weather/model_inputs.h"

#include <optional>
#include <utility>

#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "weather/stations.h"

namespace om::weather {
namespace {

using K = WeatherErrorKind;

Result<const WeatherInputSet*, WeatherError> choose_set(json::Value request) {
  const std::optional<json::Value> type =
      request.is_object() ? request.find("analysis_type") : std::nullopt;
  if (!type || !type->is_string()) {
    return fail(WeatherError::named(K::WindowField, "analysis_type"));
  }
  const std::string_view analysis = type->as_string();
  const std::optional<json::Value> solar = request.find("solar_model");
  // A solar_model that is not a string is ignored. A string one is allowed only with
  // energy-balance, which falls back to the flat set without it.
  if (solar && solar->is_string()) {
    if (analysis != "energy-balance") return fail(WeatherError::solar_model_not_read(analysis));
    const std::string_view model = solar->as_string();
    if (model == "legacy-flat") return &kEnergyBalanceFlat;
    if (model == "irradiance") return &kEnergyBalanceIrradiance;
    return fail(WeatherError::solar_model_unknown(model));
  }
  if (analysis == "energy-balance") return &kEnergyBalanceFlat;
  if (analysis == "solar-radiation") return &kSolarRadiation;
  if (analysis == "thermal-comfort-index" || analysis == "thermal-comfort-statistics") {
    return &kThermalComfort;
  }
  return fail(WeatherError::named(K::NoInputSet, analysis));
}

std::uint64_t full_year_rows(json::Value document) {
  const std::optional<json::Value> period = document.find("period");
  // Anything other than a literal true at period.is_leap_year, including a missing or non-object
  // period, means 8760 rows.
  if (!period || !period->is_object()) return 8760;
  const std::optional<json::Value> leap = period->find("is_leap_year");
  return leap && leap->kind() == json::Kind::True ? 8784 : 8760;
}

}  // namespace

Result<std::string, WeatherError> select_model_inputs(json::Value document, json::Value request) {
  auto set = choose_set(request);
  if (!set) return fail(std::move(set).error());
  const std::optional<json::Value> time_period = request.find("time_period");
  if (!time_period) return fail(WeatherError::named(K::WindowField, "time_period"));
  const std::optional<json::Value> values =
      document.is_object() ? document.find("values") : std::nullopt;
  if (!values) return fail(WeatherError::named(K::DocumentMissing, "values"));
  const std::uint64_t full_year = full_year_rows(document);

  // The document's `values` is checked as a station's `weatherData` would be, but only the
  // set's columns are ever written.
  auto window = read_hour_window(*time_period);
  if (!window) return fail(std::move(window).error());
  auto selection = select_rows(*values, window.value());
  if (!selection) return fail(std::move(selection).error());
  const RowSelection& rows = selection.value();
  const std::uint64_t w = rows.kept;

  std::string out;
  out.push_back('{');
  for (std::size_t f = 0; f < set.value()->count; ++f) {
    const std::string_view field = set.value()->fields[f];
    const std::optional<json::Value> column = values->find(field);
    if (!column || !column->is_array()) return fail(WeatherError::named(K::NoColumnArray, field));
    // An array that is neither n nor 0 long was refused above; an empty one stays empty.
    if (column->size() != rows.rows || rows.rows == 0) {
      // Reached when the column is empty or there are no rows. The refusal reports length 0
      // against the w rows the window keeps; with no kept rows the column is written as [].
      if (w != 0) return fail(WeatherError::wrong_column_length(field, 0, w));
    } else {
      std::uint64_t position = 0;
      std::size_t i = 0;
      for (const json::Value e : column->elements()) {
        if (!rows.keep[i++]) continue;
        // position counts kept rows only. With keep 0,1,1 and a null as the third entry, the
        // refusal names position 1.
        if (e.is_null()) return fail(WeatherError::null_in_window(field, position));
        ++position;
      }
    }
    if (f > 0) out.push_back(',');
    out.push_back('"');
    out += output_key(field);
    out += "\":";
    if (column->size() == rows.rows && rows.rows != 0) {
      write_kept(*column, rows, out);
    } else {
      out += "[]";
    }
  }
  out.push_back('}');
  // Checked after every column, so any column refusal takes precedence and the built text is
  // dropped on refusal. Example: is_leap_year true needs exactly 8784 kept rows.
  if (set.value()->needs_full_year && w != full_year) {
    return fail(WeatherError::not_full_year(w, full_year));
  }
  return out;
}

Result<std::string, WeatherError> weather_model_inputs(std::string_view document_text,
                                                       std::string_view request_text) {
  auto document = json::parse(document_text);
  if (!document) return fail(WeatherError::not_json(document.error()));
  auto request = json::parse(request_text);
  if (!request) return fail(WeatherError::not_json(request.error()));
  return select_model_inputs(document.value().root(), request.value().root());
}

}  // namespace om::weather
