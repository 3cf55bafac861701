// The sun-context preflight. It judges its input in its answer and never raises once the
// arguments are converted; the lock is held (a year of hourly samples is little work).

#include <optional>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "preflight/sun_context.h"

namespace om::py {

OM_FUNCTION_DOC(estimate_sun_context_loss,
                "(lat, start_month, start_day, start_hour, end_month, end_day, end_hour, lon=0.0, "
                "timezone_offset_h=None, buffer_m=128.0, typical_building_height_m=25.0, "
                "max_building_height_m=None)",
                "How much shadow context a direct-sun analysis window loses at tile edges: the\n"
                "lowest useful sun elevation of the window against the context buffer, as a JSON\n"
                "document with a severity, a message and the numbers behind them.") {
  preflight::SunContextQuery q;
  q.lat = args.get<double>("lat");
  q.start_month = args.get<std::int64_t>("start_month");
  q.start_day = args.get<std::int64_t>("start_day");
  q.start_hour = args.get<std::int64_t>("start_hour");
  q.end_month = args.get<std::int64_t>("end_month");
  q.end_day = args.get<std::int64_t>("end_day");
  q.end_hour = args.get<std::int64_t>("end_hour");
  q.lon = args.get<double>("lon");
  q.timezone_offset_h = args.get<std::optional<double>>("timezone_offset_h");
  q.buffer_m = args.get<double>("buffer_m");
  q.typical_building_height_m = args.get<double>("typical_building_height_m");
  q.max_building_height_m = args.get<std::optional<double>>("max_building_height_m");
  return to_str(preflight::estimate_sun_context_loss(q));
}

}  // namespace om::py
