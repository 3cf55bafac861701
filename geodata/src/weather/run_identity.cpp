/*
 * Computes a digest identity over a run's weather inputs. weather_run_identity_of frames the
 * following in fixed order: the version string, latitude and longitude as numbers, the six window
 * integers in kWindowKeys order, and then the columns sorted by name, each with its length and
 * numeric entries. The first shape error stops it with a named refusal.
 */
#include "weather/run_identity.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json/json_reader.h"
#include "weather/json_integer.h"
#include "weather/weather_identity.h"

namespace om::weather {
namespace {

using K = WeatherErrorKind;

Status<WeatherError> frame_coordinate(json::Value inputs, std::string_view name,
                                      FramedDigest& digest) {
  auto m = require_member(inputs, name, name);
  if (!m) return fail(std::move(m).error());
  if (!m.value().is_number()) return fail(WeatherError::named(K::NotFiniteNumber, name));
  digest.number(m.value().to_f64());
  return Ok{};
}

}  // namespace

Result<std::string, WeatherError> weather_run_identity_of(json::Value inputs) {
  // Both window and columns are required before anything is framed, so their absence is reported
  // ahead of a bad latitude.
  auto window = require_member(inputs, "window", "window");
  if (!window) return fail(std::move(window).error());
  auto columns = require_member(inputs, "columns", "columns");
  if (!columns) return fail(std::move(columns).error());
  if (!columns.value().is_object()) return fail(WeatherError::plain(K::ColumnsNotObject));

  FramedDigest digest;
  digest.item(kRunIdentityVersion);
  for (const std::string_view name : {std::string_view("latitude"), std::string_view("longitude")}) {
    if (auto framed = frame_coordinate(inputs, name, digest); !framed) {
      return fail(std::move(framed).error());
    }
  }
  for (const std::string_view key : kWindowKeys) {
    std::string path = "window.";
    path += key;
    auto m = require_member(window.value(), key, path);
    if (!m) return fail(std::move(m).error());
    // Each window value must be an integer literal within signed 64-bit range. 8760.0 and 1e2 are
    // refused, while -0 frames as 0.
    const std::optional<std::int64_t> v = json_i64(m.value());
    if (!v) return fail(WeatherError::named(K::WindowNotInteger, key));
    digest.integer(*v);
  }

  // Names compare as unsigned bytes (std::string_view's order), so a prefix sorts first and
  // U+FF5E comes before U+1F600.
  std::vector<json::Member> sorted;
  for (const json::Member m : columns.value().members()) sorted.push_back(m);
  std::sort(sorted.begin(), sorted.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  // The column count precedes the names and each length precedes its entries, so the framed
  // sequence marks where each column ends.
  digest.unsigned_integer(sorted.size());
  for (const json::Member& column : sorted) {
    digest.item(column.key);
    if (!column.value.is_array()) {
      std::string path = "columns.";
      path += column.key;
      return fail(WeatherError::named(K::NotArray, path));
    }
    digest.unsigned_integer(column.value.size());
    std::uint64_t at = 0;
    for (const json::Value e : column.value.elements()) {
      // Any JSON number is accepted and framed as a double. A null, string or other value is
      // refused with its index in the column.
      if (!e.is_number()) return fail(WeatherError::non_finite_entry(column.key, at));
      digest.number(e.to_f64());
      ++at;
    }
  }
  return digest.identity();
}

Result<std::string, WeatherError> weather_run_identity(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(WeatherError::not_json(doc.error()));
  return weather_run_identity_of(doc.value().root());
}

}  // namespace om::weather
