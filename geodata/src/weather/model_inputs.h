#pragma once
// The weather columns a weather-dependent analysis sends, cut to the run's window and checked
// for gaps and for the full-year rule before the run is submitted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "weather/weather_error.h"

namespace om::weather {

// The columns of one analysis, in output order, and whether its window must cover a full year.
struct WeatherInputSet {
  std::array<std::string_view, 7> fields;  // the first `count` are used
  std::size_t count;
  bool needs_full_year;
};

inline constexpr WeatherInputSet kEnergyBalanceFlat = {
    {"dryBulbTemperature", "globalHorizontalRadiation"}, 2, false};
inline constexpr WeatherInputSet kEnergyBalanceIrradiance = {
    {"diffuseHorizontalRadiation", "directNormalRadiation", "dryBulbTemperature",
     "globalHorizontalRadiation"},
    4,
    true};
inline constexpr WeatherInputSet kSolarRadiation = {
    {"diffuseHorizontalRadiation", "directNormalRadiation"}, 2, false};
inline constexpr WeatherInputSet kThermalComfort = {
    {"horizontalInfraredRadiationIntensity", "diffuseHorizontalRadiation",
     "directNormalRadiation", "globalHorizontalRadiation", "dryBulbTemperature", "windSpeed",
     "relativeHumidity"},
    7,
    false};

inline constexpr std::array<const WeatherInputSet*, 4> kInputSets = {
    &kEnergyBalanceFlat, &kEnergyBalanceIrradiance, &kSolarRadiation, &kThermalComfort};

// The renaming of a set's fields into the keys the service reads.
struct FieldName {
  std::string_view field;
  std::string_view key;
};

inline constexpr std::array<FieldName, 7> NAMES = {{
    {"horizontalInfraredRadiationIntensity", "horizontal_infrared_radiation_intensity"},
    {"diffuseHorizontalRadiation", "diffuse_horizontal_radiation"},
    {"directNormalRadiation", "direct_normal_radiation"},
    {"globalHorizontalRadiation", "global_horizontal_radiation"},
    {"dryBulbTemperature", "dry_bulb_temperature"},
    {"windSpeed", "wind_speed"},
    {"relativeHumidity", "relative_humidity"},
}};

// The output key of a set field; empty for a field without a row (never, see below).
constexpr std::string_view output_key(std::string_view field) {
  for (const FieldName& n : NAMES) {
    if (n.field == field) return n.key;
  }
  return {};
}

constexpr bool every_field_named() {
  for (const WeatherInputSet* set : kInputSets) {
    if (set->count > set->fields.size()) return false;
    for (std::size_t i = 0; i < set->count; ++i) {
      if (output_key(set->fields[i]).empty()) return false;
    }
  }
  return true;
}
static_assert(every_field_named(), "every field of an input set needs a row in NAMES");

// The set's columns of the document's `values` over the request's window, as a compact JSON
// object keyed by the output keys; M1 to M10 and R1 to R5 as the first refusal.
Result<std::string, WeatherError> select_model_inputs(json::Value document, json::Value request);

// The same over JSON texts, the document read first; text that is not JSON gives the reader's
// message.
Result<std::string, WeatherError> weather_model_inputs(std::string_view document_text,
                                                       std::string_view request_text);

}  // namespace om::weather
