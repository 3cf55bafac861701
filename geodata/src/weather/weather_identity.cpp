/*
 * Computes the identity of a parsed weather document by running write_identity_items over a
 * DocumentSource reading the JSON and a FramedDigest. open() must come first, because it sets the
 * four containers that every later read looks in. Each later read hands back its value or the
 * refusal naming the missing or mistyped member. FramedDigest appends each framed item to block_
 * and passes the block to SHA-256 whenever it reaches the block size. identity() hashes what
 * remains and prefixes the hex digest with "sha256:".
 */
#include "weather/weather_identity.h"

#include <cmath>
#include <string>

#include "json/json_reader.h"
#include "text/json_float.h"
#include "text/number_text.h"
#include "weather/json_integer.h"

namespace om::weather {
namespace {

// The digest input goes to SHA-256 in blocks of this size, never assembled whole.
constexpr std::size_t kDigestBlock = 1 << 16;

using K = WeatherErrorKind;

// A weather document as an identity source: every read checks its member and its type.
class DocumentSource {
 public:
  explicit DocumentSource(json::Value root) : root_(root) {}

  Status<WeatherError> open() {
    // The containers are checked in this order, so the first one missing is the one reported.
    // Their names are used as both key and path because they sit at the document root.
    for (auto [slot, name] : {std::pair{&location_, "location"}, std::pair{&period_, "period"},
                              std::pair{&time_, "time"}, std::pair{&values_, "values"}}) {
      auto m = require_member(root_, name, name);
      if (!m) return fail(std::move(m).error());
      *slot = m.value();
    }
    return Ok{};
  }

  Result<double, WeatherError> location_number(std::size_t i) {
    const std::string_view name = kLocationNumbers[i];
    auto m = require_member(location_, name, name);
    if (!m) return fail(std::move(m).error());
    if (!m.value().is_number()) return fail(WeatherError::named(K::NotFiniteNumber, name));
    return m.value().to_f64();
  }

  Result<std::string_view, WeatherError> hour_basis() {
    // The key is looked up inside time_, while the longer path is only what the message names.
    auto m = require_member(time_, "hour_basis", "time.hour_basis");
    if (!m) return fail(std::move(m).error());
    if (!m.value().is_string()) return fail(WeatherError::plain(K::HourBasisNotString));
    return m.value().as_string();
  }

  Result<std::uint64_t, WeatherError> rows() {
    auto m = require_member(period_, "rows", "period.rows");
    if (!m) return fail(std::move(m).error());
    const std::optional<std::uint64_t> v = json_u64(m.value());
    if (!v) return fail(WeatherError::plain(K::RowsNotInteger));
    return *v;
  }

  Result<bool, WeatherError> is_leap_year() {
    auto m = require_member(period_, "is_leap_year", "period.is_leap_year");
    if (!m) return fail(std::move(m).error());
    if (!m.value().is_bool()) return fail(WeatherError::plain(K::LeapNotBoolean));
    return m.value().as_bool();
  }

  Result<std::int64_t, WeatherError> records_per_hour() {
    auto m = require_member(period_, "records_per_hour", "period.records_per_hour");
    if (!m) return fail(std::move(m).error());
    const std::optional<std::int64_t> v = json_i64(m.value());
    if (!v) return fail(WeatherError::plain(K::RateNotInteger));
    return *v;
  }

  template <class Sink>
  Status<WeatherError> calendar(std::size_t i, Sink&& each) {
    const std::string_view name = kIdentityCalendar[i];
    // A non-integer entry is found only after the entries before it have reached `each`. The
    // digest already holds those entries, but weather_identity_of throws it away together with the
    // refusal.
    auto column = column_array(name);
    if (!column) return fail(std::move(column).error());
    for (const json::Value e : column.value().elements()) {
      const std::optional<std::int64_t> v = json_i64(e);
      if (!v) return fail(WeatherError::named(K::NonIntegerEntry, name));
      each(*v);
    }
    return Ok{};
  }

  template <class Sink>
  Status<WeatherError> values(std::size_t i, Sink&& each) {
    const std::string_view name = kIdentityValues[i];
    auto column = column_array(name);
    if (!column) return fail(std::move(column).error());
    // This 0-based position goes into the message: a string at index 2 reads "holds a non-finite
    // value at row 2". Null entries are not refused; they reach the sink as nullopt and are
    // digested as "null".
    std::uint64_t at = 0;
    for (const json::Value e : column.value().elements()) {
      if (e.is_null()) {
        each(std::nullopt);
      } else if (e.is_number()) {
        each(e.to_f64());
      } else {
        return fail(WeatherError::non_finite_entry(name, at));
      }
      ++at;
    }
    return Ok{};
  }

 private:
  Result<json::Value, WeatherError> column_array(std::string_view name) {
    // A path such as "values.windSpeed" serves both the missing-member and the not-an-array
    // refusal.
    std::string path = "values.";
    path += name;
    auto m = require_member(values_, name, path);
    if (!m) return fail(std::move(m).error());
    if (!m.value().is_array()) return fail(WeatherError::named(K::NotArray, path));
    return m.value();
  }

  // These hold default values until open() assigns them.
  json::Value root_, location_, period_, time_, values_;
};

}  // namespace

void frame_item(std::string& out, std::string_view item) {
  // For example, "dryBulbTemperature" is framed as "18:dryBulbTemperature".
  text::append_u64(out, item.size());
  out += ':';
  out.append(item);
}

void append_identity_number_text(std::string& out, double v) {
  // The comparison is also true for -0.0, so both zeros write the same text.
  if (v == 0) {
    out += '0';
    return;
  }
  // Where the canonical layout is plain it is the positional text with ".0" on integral values,
  // and its writer has a fast path for values with few decimals.
  const double a = std::fabs(v);
  // A NaN fails both comparisons and takes the general positional writer below.
  if (a >= 1e-5 && a < 1e16) {
    text::append_json_float(out, v);
    // For example, 20 comes back as "20.0" and is cut to "20"; a non-integral value such as 0.5
    // stays "0.5".
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return;
  }
  text::append_double(out, v, text::FloatLayout::Positional);
}

std::string identity_number_text(double v) {
  std::string out;
  append_identity_number_text(out, v);
  return out;
}

Result<json::Value, WeatherError> require_member(json::Value container, std::string_view key,
                                                 std::string_view path) {
  // A container that is not an object is reported as the member being missing. For example,
  // "location": 5 gives 'no "latitude"'.
  if (container.is_object()) {
    if (const std::optional<json::Value> m = container.find(key)) return *m;
  }
  return fail(WeatherError::named(K::MissingMember, path));
}

// A flush happens only after an item is appended, so block_ can pass the block size by one framed
// item; the extra capacity covers that overshoot.
FramedDigest::FramedDigest() { block_.reserve(kDigestBlock + 512); }

void FramedDigest::flush_if_full() {
  // SHA-256 takes its input as a stream, so where the blocks are split does not change the digest.
  if (block_.size() >= kDigestBlock) {
    sha_.update(block_);
    block_.clear();
  }
}

void FramedDigest::item(std::string_view bytes) {
  frame_item(block_, bytes);
  flush_if_full();
}

void FramedDigest::number(double v) {
  // scratch_ is reused for every number, and frame_item copies its bytes into block_ before the
  // next use.
  scratch_.clear();
  append_identity_number_text(scratch_, v);
  item(scratch_);
}

void FramedDigest::integer(std::int64_t v) {
  scratch_.clear();
  text::append_i64(scratch_, v);
  item(scratch_);
}

void FramedDigest::unsigned_integer(std::uint64_t v) {
  scratch_.clear();
  text::append_u64(scratch_, v);
  item(scratch_);
}

std::string FramedDigest::identity() {
  // This last update may be an empty block when the previous item filled the block exactly.
  sha_.update(block_);
  block_.clear();
  std::string out(kIdentityPrefix);
  out += hash::hex_digest(sha_.finish());
  return out;
}

Result<std::string, WeatherError> weather_identity_of(json::Value document) {
  DocumentSource source(document);
  FramedDigest digest;
  // On a refusal the partly fed digest is dropped.
  if (auto written = write_identity_items(source, digest); !written) {
    return fail(std::move(written).error());
  }
  return digest.identity();
}

Result<std::string, WeatherError> weather_identity(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(WeatherError::not_json(doc.error()));
  // The root is handed on while doc, which holds the parsed tree, is still in scope.
  return weather_identity_of(doc.value().root());
}

}  // namespace om::weather
