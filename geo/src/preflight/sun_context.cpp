/*
 * Judges whether a tile's context buffer covers building shadows over a window of months, days and
 * hours at one latitude and longitude, and answers with a JSON object. estimate_sun_context_loss
 * first refuses bad queries, then samples the sun's elevation for every day and hour of the window
 * with a declination and hour-angle model. It keeps the lowest sample at or above 1° and compares
 * the building height whose shadow the buffer still covers against the configured height to pick a
 * severity. fill builds the message from that severity's pattern, and write serialises an Answer
 * in a fixed key order, with null for absent values.
 */
#include "preflight/sun_context.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::preflight {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Samples below this many degrees are not useful sun; kNeverUseful below must stay under its sine.
constexpr double kUsefulElevation = 1.0;

// A year of 365 days; February always has 28.
constexpr std::array<int, 13> kDaysInMonth{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Day of the year on which each month starts in the 365-day year (index 0 unused), e.g. March: 1 +
// 31 + 28 = 60.
constexpr std::array<int, 13> kFirstDayOfYear{0, 1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// The enum values index kSeverityTexts, so the order of both must match.
enum class Severity { Ok, Marginal, Warning, Critical };

struct SeverityText {
  std::string_view name;
  std::string_view message;  // "{}" filled in order
};
// One row per severity, in enum order.
constexpr std::array<SeverityText, 4> kSeverityTexts{{
    {"ok",
     "Context buffer is sufficient. The lowest sun elevation in this window is {}\u00B0 on {} ({}); "
     "the {} m buffer covers shadows from buildings up to {} m, exceeding the configured {}."},
    {"marginal",
     "Context buffer is borderline. At {}\u00B0 sun on {} ({}) the {} m buffer covers buildings up "
     "to {} m. Buildings taller than {} m within {} m of a tile edge will lose some shadow context. "
     "Cell interiors are reliable; tile edges may show artefacts."},
    {"warning",
     "Context buffer is too small for the chosen sun angle. At {}\u00B0 on {} ({}), {} buildings "
     "cast approximately {} m shadows but the buffer is only {} m. Shadows from buildings up to {} "
     "m beyond each tile edge are not modelled. Consider using a 50 % tile overlap or restricting "
     "the time window to higher-sun hours."},
    {"critical",
     "Context buffer is severely insufficient. Sun elevation reaches {}\u00B0 on {} ({}). The {} m "
     "buffer covers only buildings up to {} m, well below the configured {}. Most shadow context "
     "is missing at tile edges; results are reliable only deep in tile interiors. Recommend either "
     "restricting the time window above the horizon or increasing the geometry-context size."},
}};

// Sent when the sampling loops count no sample at all.
constexpr std::string_view kZeroSamples =
    "Cannot evaluate: the supplied date range produced zero samples (start_day exceeds the "
    "maximum day for the only month sampled).";
constexpr std::string_view kHeightNotPositive =
    "Cannot evaluate: typical_building_height_m must be positive.";

// Each "{}" takes the next value in order; any other brace is copied as is. The caller must pass
// at least as many values as the pattern has placeholders; extra values are ignored.
std::string fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Fixed notation, correctly rounded with ties to even.
std::string fixed(double v, int decimals) {
  // Room for the 309 integer digits of the largest double, a sign, the point and the few decimals
  // asked for here.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Month, day and hour are range-checked before they get here: one or two digits.
std::string two_digits(std::int64_t v) {
  // 7 gives "07", 23 gives "23".
  const char digits[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  return std::string(digits, 2);
}

struct Sample {
  double elevation;
  std::int64_t month, day, hour;
};

// An absent optional is written as JSON null; has_min decides whether min_elevation is written or
// null. breakeven has no absent state and is always written as a number.
struct Answer {
  std::string_view severity;
  std::string message;
  double min_elevation = NAN;
  bool has_min = false;
  std::optional<Sample> lowest;  // month, day and hour are written only when present
  std::optional<std::string> pattern;
  double breakeven = 0.0;
  std::optional<double> shadow_typical;
  std::optional<double> shadow_max;
};

// Key order is fixed: severity, message, minimum elevation with its month, day and hour, pattern,
// break-even height, then the two shadow lengths.
std::string write(const Answer& a) {
  std::string out = "{\"severity\":";
  json::append_json_string(out, a.severity);
  out += ",\"message\":";
  json::append_json_string(out, a.message);
  auto number = [&](std::string_view key, std::optional<double> v) {
    out += ",\"";
    out += key;
    out += "\":";
    if (v) {
      json::append_compact_double(out, *v, text::FloatLayout::Canonical);
    } else {
      out += "null";
    }
  };
  auto integer = [&](std::string_view key, std::optional<std::int64_t> v) {
    out += ",\"";
    out += key;
    out += "\":";
    if (v) {
      text::append_i64(out, *v);
    } else {
      out += "null";
    }
  };
  // The month, day and hour keys come from `lowest`, so they are null exactly when no sample was
  // recorded.
  number("min_sun_elevation_deg", a.has_min ? std::optional<double>(a.min_elevation) : std::nullopt);
  integer("min_sun_elevation_month", a.lowest ? std::optional(a.lowest->month) : std::nullopt);
  integer("min_sun_elevation_day", a.lowest ? std::optional(a.lowest->day) : std::nullopt);
  integer("min_sun_elevation_hour", a.lowest ? std::optional(a.lowest->hour) : std::nullopt);
  out += ",\"pattern\":";
  if (a.pattern) {
    json::append_json_string(out, *a.pattern);
  } else {
    out += "null";
  }
  number("buffer_breakeven_height_m", a.breakeven);
  number("shadow_at_typical_building_m", a.shadow_typical);
  number("shadow_at_max_building_m", a.shadow_max);
  out += '}';
  return out;
}

// A refusal answer: severity "info", every optional key null, and buffer_breakeven_height_m
// written as 0.
std::string cannot_evaluate(std::string message) {
  Answer a;
  a.severity = "info";
  a.message = std::move(message);
  return write(a);
}

// Returns the message for the first failing check, in this order. Latitude and longitude are
// tested as !(|v| <= limit), so a NaN is refused as well.
std::optional<std::string> range_refusal(const SunContextQuery& q) {
  struct Check {
    std::string_view name;
    std::int64_t value, lo, hi;
  };
  const Check checks[] = {
      {"start_month", q.start_month, 1, 12}, {"end_month", q.end_month, 1, 12},
      {"start_day", q.start_day, 1, 31},     {"end_day", q.end_day, 1, 31},
      {"start_hour", q.start_hour, 0, 23},   {"end_hour", q.end_hour, 0, 23},
  };
  for (const Check& c : checks) {
    if (c.value < c.lo || c.value > c.hi) {
      return fill("Cannot evaluate: {}={} out of range [{}, {}].",
                  {std::string(c.name), std::to_string(c.value), std::to_string(c.lo),
                   std::to_string(c.hi)});
    }
  }
  if (!(std::fabs(q.lat) <= 90)) {
    return fill("Cannot evaluate: lat={} out of range [-90, 90].", {text::python_float_repr(q.lat)});
  }
  if (!(std::fabs(q.lon) <= 180)) {
    return fill("Cannot evaluate: lon={} out of range [-180, 180].",
                {text::python_float_repr(q.lon)});
  }
  return std::nullopt;
}

// lon / 15 to the nearest whole hour; within 1e-9 of a half it goes to the even neighbour.
double derived_offset(double x) {
  // std::round would send halves away from zero; this branch sends them to the even neighbour.
  // Examples: 2.5 gives 2, 3.5 gives 4, and -7.5 gives -8 (fmod(-8, 2) is -0.0, which compares
  // equal to 0).
  const double f = std::floor(x);
  if (std::fabs(x - f - 0.5) < 1e-9) return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
  return std::round(x);
}

// In the north, May to August is summer and November to February winter; the south swaps them.
// March, April, September and October are "shoulder season".
std::string_view season(bool northern, std::int64_t month) {
  const bool may_to_aug = month >= 5 && month <= 8;
  const bool nov_to_feb = month >= 11 || month <= 2;
  if (may_to_aug) return northern ? "summer" : "winter";
  if (nov_to_feb) return northern ? "winter" : "summer";
  return "shoulder season";
}

// Hours 0–8 are early morning, 9–11 late morning, 12–13 midday, 14–16 afternoon, and 17–23 late
// afternoon.
std::string_view time_of_day(std::int64_t hour) {
  if (hour <= 8) return "early morning";
  if (hour <= 11) return "late morning";
  if (hour <= 13) return "midday";
  if (hour <= 16) return "afternoon";
  return "late afternoon";
}

}  // namespace

std::string estimate_sun_context_loss(const SunContextQuery& q) {
  // This check runs before the range checks, so a non-positive height is reported even when other
  // fields are also out of range.
  if (q.typical_building_height_m <= 0) return cannot_evaluate(std::string(kHeightNotPositive));
  if (auto refusal = range_refusal(q)) return cannot_evaluate(std::move(*refusal));

  // When end_month < start_month, the window wraps over the year's end, e.g. 11 to 2 gives 11, 12,
  // 1, 2.
  std::vector<std::int64_t> months;
  if (q.end_month >= q.start_month) {
    for (std::int64_t m = q.start_month; m <= q.end_month; ++m) months.push_back(m);
  } else {
    for (std::int64_t m = q.start_month; m <= 12; ++m) months.push_back(m);
    for (std::int64_t m = 1; m <= q.end_month; ++m) months.push_back(m);
  }

  // x is the longitude in hours. Here correction = x − z moves a clock hour to solar time, so the
  // hour angle is 15°·(h + correction − 12). For example, lon 10° gives x ≈ 0.667, z = 1 and
  // correction ≈ −0.333.
  const double x = q.lon / 15.0;
  const double z = q.timezone_offset_h ? *q.timezone_offset_h : derived_offset(x);
  const double correction = x - z;
  // An absent or zero maximum height is left out of the reference height and the message.
  const bool max_applies = q.max_building_height_m && *q.max_building_height_m != 0.0;

  const double phi = q.lat * kDegToRad;
  const double sin_phi = std::sin(phi);
  const double cos_phi = std::cos(phi);
  // cos(hour angle) depends on the hour alone; the products are formed exactly as written
  // (sin φ · sin δ + (cos φ · cos δ) · cos ω), so hoisting them changes no bit.
  std::array<double, 24> cos_omega{};
  // Only the window's hours are filled. If start_hour > end_hour, the hour loops below never run
  // and sample_count stays 0.
  for (std::int64_t h = q.start_hour; h <= q.end_hour; ++h) {
    cos_omega[static_cast<std::size_t>(h)] =
        std::cos(15.0 * (static_cast<double>(h) + correction - 12.0) * kDegToRad);
  }

  // The elevation asin(s)·D is correctly rounded, hence monotone in s: a sample can only become
  // the lowest (or the lowest useful) one if its s is no greater than that sample's s, and one
  // with s below sin(1°) can never be useful. Only those samples pay for the asin.
  constexpr double kNeverUseful = 0.0174;  // sin(0.997°)
  // lowest_s and best_s hold the s of the current records, so a later sample can be tested before
  // its asin is computed.
  double lowest_elevation = 90.0;
  double lowest_s = HUGE_VAL;
  std::optional<Sample> lowest;
  std::optional<Sample> best;
  double best_s = HUGE_VAL;
  std::size_t sample_count = 0;
  for (std::size_t k = 0; k < months.size(); ++k) {
    const std::int64_t m = months[k];
    const std::int64_t dim = kDaysInMonth[static_cast<std::size_t>(m)];
    // Only the first month starts at start_day and only the last stops at end_day, each clamped to
    // the month's length (start_day 31 in April starts on the 30th). Months in between take every
    // day.
    const std::int64_t first = k == 0 ? std::max<std::int64_t>(1, std::min(q.start_day, dim)) : 1;
    const std::int64_t last = k + 1 == months.size() ? std::min(q.end_day, dim) : dim;
    for (std::int64_t d = first; d <= last; ++d) {
      // n is the zero-based day of the year; n − 81 is zero on March 22, where the declination is
      // 0.
      const std::int64_t n = kFirstDayOfYear[static_cast<std::size_t>(m)] + d - 1;
      const double declination =
          23.45 * std::sin((360.0 / 365.0) * static_cast<double>(n - 81) * kDegToRad);
      const double delta = declination * kDegToRad;
      const double a = sin_phi * std::sin(delta);
      const double b = cos_phi * std::cos(delta);
      for (std::int64_t h = q.start_hour; h <= q.end_hour; ++h) {
        double s = a + b * cos_omega[static_cast<std::size_t>(h)];
        // Rounding can carry s just past ±1, where asin would give NaN.
        if (s < -1.0) s = -1.0;
        if (s > 1.0) s = 1.0;
        ++sample_count;
        const bool may_be_lowest = s <= lowest_s;
        const bool may_be_best = s >= kNeverUseful && s <= best_s;
        if (!may_be_lowest && !may_be_best) continue;
        const double e = std::asin(s) * kRadToDeg;
        // Both comparisons are strict, so on a tie the sample met first keeps the record.
        if (e < lowest_elevation) {
          lowest_elevation = e;
          lowest_s = s;
          lowest = Sample{e, m, d, h};
        }
        if (e >= kUsefulElevation && (!best || e < best->elevation)) {
          best = Sample{e, m, d, h};
          best_s = s;
        }
      }
    }
  }

  if (sample_count == 0) return cannot_evaluate(std::string(kZeroSamples));

  // Every sample lies below 1°; the answer reports the lowest sample overall with no pattern or
  // shadows.
  if (!best) {
    Answer a;
    a.severity = "info";
    a.message = fill(
        "No useful direct sun in the window at lat {}\u00B0: every sampled hour is below the "
        "horizon. The context-buffer warning does not apply because direct sun hours will be "
        "approximately zero everywhere.",
        {fixed(q.lat, 2)});
    a.has_min = true;
    a.min_elevation = lowest_elevation;
    a.lowest = lowest;
    return write(a);
  }

  // breakeven is the tallest building whose shadow, height / tan(e), fits in the buffer. With e =
  // 30° and a 100 m buffer, tan ≈ 0.577 gives breakeven ≈ 57.7 m, and a 20 m building casts ≈ 34.6
  // m.
  const double t = std::tan(best->elevation * kDegToRad);
  const double breakeven = q.buffer_m * t;
  const double shadow_typical = q.typical_building_height_m / t;
  const double max_height = max_applies ? *q.max_building_height_m : 0.0;
  const double shadow_max = max_height / t;

  // The reference is the larger of the typical and maximum heights when the maximum applies, with
  // a NaN side falling back to the other. Otherwise it is the typical height, or 0 for NaN.
  double reference;
  const double typical = q.typical_building_height_m;
  if (max_applies) {
    if (std::isnan(typical)) {
      reference = max_height;
    } else if (std::isnan(max_height)) {
      reference = typical;
    } else {
      reference = typical < max_height ? max_height : typical;
    }
  } else {
    reference = std::isnan(typical) ? 0.0 : (typical < 0.0 ? 0.0 : typical);
  }
  // Continuing the example, 57.7 / 20 ≈ 2.9 is Ok, while a 150 m maximum gives ≈ 0.38, which is
  // Warning. A NaN ratio fails every comparison and lands on Critical.
  const double ratio = breakeven / reference;
  const Severity severity = ratio >= 1.0   ? Severity::Ok
                            : ratio >= 0.5 ? Severity::Marginal
                            : ratio >= 0.2 ? Severity::Warning
                                           : Severity::Critical;

  const bool northern = q.lat >= 0;
  std::string pattern = northern ? "Northern" : "Southern";
  pattern += " hemisphere, ";
  pattern += season(northern, best->month);
  pattern += ", ";
  pattern += time_of_day(best->hour);

  // Formatted as MM-DD HH:00, e.g. "12-21 08:00".
  const std::string date = two_digits(best->month) + "-" + two_digits(best->day) + " " +
                           two_digits(best->hour) + ":00";
  std::string configured = fixed(typical, 0) + " m typical";
  if (max_applies) configured += " / " + fixed(max_height, 0) + " m max";

  const std::string e = fixed(best->elevation, 0);
  const std::string buffer = fixed(q.buffer_m, 0);
  std::vector<std::string> values;
  // Each list follows its row's placeholders in order: six for Ok and Critical, seven for Marginal
  // and Warning. Critical shows the break-even height with one decimal.
  switch (severity) {
    case Severity::Ok:
      values = {e, date, pattern, buffer, fixed(breakeven, 0), configured};
      break;
    case Severity::Marginal:
      values = {e,      date, pattern, buffer, fixed(breakeven, 0), fixed(breakeven, 0),
                fixed(shadow_typical - q.buffer_m, 0)};
      break;
    case Severity::Warning:
      values = {e,      date, pattern, configured, fixed(shadow_typical, 0),
                buffer, fixed(shadow_typical - q.buffer_m, 0)};
      break;
    case Severity::Critical:
      values = {e, date, pattern, buffer, fixed(breakeven, 1), configured};
      break;
  }
  const SeverityText& row = kSeverityTexts[static_cast<std::size_t>(severity)];

  Answer a;
  a.severity = row.name;
  a.message = fill(row.message, values);
  a.has_min = true;
  // Here the min_sun_elevation fields describe the lowest useful sample, not the lowest sample
  // overall.
  a.min_elevation = best->elevation;
  a.lowest = *best;
  a.pattern = std::move(pattern);
  a.breakeven = breakeven;
  a.shadow_typical = shadow_typical;
  if (max_applies) a.shadow_max = shadow_max;
  return write(a);
}

}  // namespace om::preflight
