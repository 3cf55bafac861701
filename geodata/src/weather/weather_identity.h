#pragma once
// The identity of a weather document: "sha256:" and the hex digest of framed items (the site's
// four numbers, the hour basis, row count, leap flag, records per hour, four calendar columns and
// seven value columns). One item writer serves both callers: the EPW reader feeds it its typed
// columns and `weather_identity` a parsed document, so the two cannot drift.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "hash/sha256.h"
#include "json/json_document.h"
#include "weather/weather_error.h"

namespace om::weather {

inline constexpr std::string_view kIdentityVersion = "om.weather.identity/1";
inline constexpr std::string_view kIdentityPrefix = "sha256:";
inline constexpr std::string_view kHourBasis = "epw-hour-ending-paired-by-index";

inline constexpr std::array<std::string_view, 4> kLocationNumbers = {"latitude", "longitude",
                                                                     "time_zone", "elevation"};
inline constexpr std::array<std::string_view, 4> kIdentityCalendar = {"year", "month", "day",
                                                                      "hour"};
inline constexpr std::array<std::string_view, 7> kIdentityValues = {
    "dryBulbTemperature",         "relativeHumidity",      "horizontalInfraredRadiationIntensity",
    "globalHorizontalRadiation",  "directNormalRadiation", "diffuseHorizontalRadiation",
    "windSpeed"};

// Appends one framed item: its byte length in decimal, ":", then its bytes (0: for an empty one).
void frame_item(std::string& out, std::string_view item);

// The text of a number in a digest: negative zero folded to zero, then the shortest digits in
// plain positional notation (20, 0.00000015, 1 and 21 zeros for 1e21).
void append_identity_number_text(std::string& out, double v);
std::string identity_number_text(double v);

// The member `key` of `container`, or W1 / I1 naming `path` when the container is no object or
// lacks it.
Result<json::Value, WeatherError> require_member(json::Value container, std::string_view key,
                                                 std::string_view path);

// Framed items streamed into SHA-256 through one reused block.
class FramedDigest {
 public:
  FramedDigest();
  void item(std::string_view bytes);
  void number(double v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v) { item(v ? "true" : "false"); }
  void null() { item("null"); }
  // "sha256:" and 64 lowercase hexadecimal digits.
  std::string identity();

 private:
  void flush_if_full();
  hash::Sha256 sha_;
  std::string block_;
  std::string scratch_;
};

// The item writer over a source that answers, in the order asked and each with its refusal:
//   Status<WeatherError> open();                              the four containers
//   Result<double, WeatherError> location_number(std::size_t i);   kLocationNumbers[i]
//   Result<std::string_view, WeatherError> hour_basis();
//   Result<std::uint64_t, WeatherError> rows();
//   Result<bool, WeatherError> is_leap_year();
//   Result<std::int64_t, WeatherError> records_per_hour();
//   Status<WeatherError> calendar(std::size_t i, Sink&& each_int64);    kIdentityCalendar[i]
//   Status<WeatherError> values(std::size_t i, Sink&& each_optional);   kIdentityValues[i]
template <class Source>
Status<WeatherError> write_identity_items(Source& source, FramedDigest& digest) {
  if (auto opened = source.open(); !opened) return fail(std::move(opened).error());
  digest.item(kIdentityVersion);
  for (std::size_t i = 0; i < kLocationNumbers.size(); ++i) {
    auto v = source.location_number(i);
    if (!v) return fail(std::move(v).error());
    digest.number(v.value());
  }
  auto basis = source.hour_basis();
  if (!basis) return fail(std::move(basis).error());
  digest.item(basis.value());
  auto rows = source.rows();
  if (!rows) return fail(std::move(rows).error());
  digest.unsigned_integer(rows.value());
  auto leap = source.is_leap_year();
  if (!leap) return fail(std::move(leap).error());
  digest.boolean(leap.value());
  auto rate = source.records_per_hour();
  if (!rate) return fail(std::move(rate).error());
  digest.integer(rate.value());
  for (std::size_t i = 0; i < kIdentityCalendar.size(); ++i) {
    digest.item(kIdentityCalendar[i]);
    auto done = source.calendar(i, [&](std::int64_t v) { digest.integer(v); });
    if (!done) return fail(std::move(done).error());
  }
  for (std::size_t i = 0; i < kIdentityValues.size(); ++i) {
    digest.item(kIdentityValues[i]);
    auto done = source.values(i, [&](std::optional<double> v) {
      if (v) {
        digest.number(*v);
      } else {
        digest.null();
      }
    });
    if (!done) return fail(std::move(done).error());
  }
  return Ok{};
}

// The identity of a parsed weather document, or W1 to W9.
Result<std::string, WeatherError> weather_identity_of(json::Value document);

// The identity of a document given as JSON text; text that is not JSON gives the reader's message.
Result<std::string, WeatherError> weather_identity(std::string_view text);

}  // namespace om::weather
