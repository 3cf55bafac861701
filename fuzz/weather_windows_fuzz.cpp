// The hour-window filter, the model weather inputs and the nearest stations over two documents
// cut from the input at its first NUL byte (the station, weather document or catalog first; the
// time period or request after it). The first byte picks the query point, the radius and the
// limit of the nearest stations. An answer must be JSON of the promised shape, and every refusal
// must carry a text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "weather/model_inputs.h"
#include "weather/stations.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = all.find('\0');
  const std::string_view first = all.substr(0, cut);
  const std::string_view second =
      cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

  auto filtered = om::weather::weather_filter_hours(first, second);
  if (filtered) {
    auto parsed = om::json::parse(filtered.value());
    require(parsed.ok() && parsed.value().root().is_object());
    require(parsed.value().root().find("weatherData")->is_object());
  } else {
    require(!filtered.error().message().empty());
  }

  auto inputs = om::weather::weather_model_inputs(first, second);
  if (inputs) {
    auto parsed = om::json::parse(inputs.value());
    require(parsed.ok() && parsed.value().root().is_object());
    for (const om::json::Member m : parsed.value().root().members()) require(m.value.is_array());
  } else {
    require(!inputs.error().message().empty());
  }

  const double radii[4] = {0.0, 111.32, 20000.0, std::numeric_limits<double>::infinity()};
  const double lat = static_cast<double>(knobs % 7) * 30.0 - 90.0;
  const double lon = static_cast<double>((knobs >> 3) % 3) * 120.0 - 180.0;
  const std::uint64_t limit = (knobs & 128u) ? 3 : std::numeric_limits<std::uint64_t>::max();
  const double radius = radii[(knobs >> 5) & 3u];
  auto ranked = om::weather::weather_nearest_stations(first, lat, lon, radius, limit);
  if (ranked) {
    auto parsed = om::json::parse(ranked.value());
    require(parsed.ok() && parsed.value().root().is_array());
    require(parsed.value().root().size() <= limit);
  } else {
    require(!ranked.error().message().empty());
  }
  return 0;
}
