#pragma once
// The sun-context preflight: how much of a direct-sun analysis window's shadow context is lost at
// tile edges, judged from the lowest useful sun elevation of the window against the context
// buffer. Every judgement is part of the answer; nothing is refused.

#include <cstdint>
#include <optional>
#include <string>

namespace om::preflight {

struct SunContextQuery {
  double lat = 0.0;
  std::int64_t start_month = 1, start_day = 1, start_hour = 0;
  std::int64_t end_month = 12, end_day = 31, end_hour = 23;
  double lon = 0.0;
  std::optional<double> timezone_offset_h;
  double buffer_m = 128.0;
  double typical_building_height_m = 25.0;
  std::optional<double> max_building_height_m;
};

// The answer as one compact JSON object (`SunContextResult`), keys in their fixed order.
std::string estimate_sun_context_loss(const SunContextQuery& query);

}  // namespace om::preflight
