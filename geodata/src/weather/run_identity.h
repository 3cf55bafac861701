#pragma once
// The identity of one run's weather: the site's latitude and longitude, the six-integer hour
// window and the weather columns the payload carries, in ascending byte order of their names.

#include <array>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "weather/weather_error.h"

namespace om::weather {

inline constexpr std::string_view kRunIdentityVersion = "om.weather.run-identity/1";

// The window keys in framing order (the hour window's six integers).
inline constexpr std::array<std::string_view, 6> kWindowKeys = {
    "start_month", "start_day", "start_hour", "end_month", "end_day", "end_hour"};

// The run identity of a parsed inputs object, or I1 to I6.
Result<std::string, WeatherError> weather_run_identity_of(json::Value inputs);

// The same over JSON text; text that is not JSON gives the reader's message.
Result<std::string, WeatherError> weather_run_identity(std::string_view text);

}  // namespace om::weather
