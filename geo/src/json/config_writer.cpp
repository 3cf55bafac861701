/*
 * Writes JSON values in the config dialect that configuration hashes hash. ConfigDialect supplies
 * the callbacks detail::write_sorted drives for structure, keys and scalars. Each double goes
 * first through a fast rounding path, then through the per-document FloatMemo keyed by bit
 * pattern, and last through the general append_config_double. The memo stores only text the
 * general path wrote, and it stops growing at kMaxEntries; later new values are still formatted,
 * just not remembered.
 */
#include "json/config_writer.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "json/sorted_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::json {
namespace {

// Below 1e9 in magnitude the rounded value r = n / 10^6 (n = round(10^6 x), |n| < 10^15) has
// n's digits as its shortest digits: doubles there lie closer than 10^-6 apart, so no shorter
// decimal reads back as r. Such values take no digit search and need no memo.
bool append_config_double_fast(std::string& out, double x) {
  const double scaled = x * 1e6;
  // The negated comparison also sends NaN and infinities to the general path.
  if (!(std::fabs(scaled) < 1e15)) return false;
  // Halves away from zero; the truncation and the difference are exact below 2^53.
  auto n = static_cast<std::int64_t>(scaled);
  const double rest = scaled - static_cast<double>(n);
  if (rest >= 0.5) ++n;
  else if (rest <= -0.5) --n;
  // Example: x = 2.0 gives n = 2000000 and is written as the integer 2. x = 0.25 gives n = 250000
  // and falls through to the digit path.
  if (n % 1000000 == 0) {
    text::append_i64(out, n / 1000000);
    return true;
  }
  // Negating n cannot overflow because |n| < 10^15.
  const std::uint64_t magnitude = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
  text::ShortestDigits d{};
  const auto r = std::to_chars(d.digits, d.digits + sizeof d.digits, magnitude);
  const int length = static_cast<int>(r.ptr - d.digits);
  d.count = length;
  while (d.digits[d.count - 1] == '0') --d.count;
  // The point is the digit count before the decimal point: 250000 has length 6, so the point is 0
  // and the value reads 0.25.
  d.point = length - 6;
  text::canonical_float_layout(n < 0, d, out);
  return true;
}

class ConfigDialect {
 public:
  ConfigDialect(std::string& out, FloatMemo& memo) : out_(out), memo_(memo) {}

  bool enter(std::uint32_t) { return true; }
  bool object_size(std::uint32_t) { return true; }
  bool key_less(std::string_view a, std::string_view b) const { return a < b; }
  bool put(char c) {
    out_ += c;
    return true;
  }
  bool key(std::string_view k) {
    append_json_string(out_, k);
    return true;
  }
  bool scalar(Value v) {
    switch (v.kind()) {
      case Kind::Null: out_ += "null"; break;
      case Kind::False: out_ += "false"; break;
      case Kind::True: out_ += "true"; break;
      case Kind::U64: text::append_u64(out_, v.as_u64()); break;
      case Kind::I64: text::append_i64(out_, v.as_i64()); break;
      case Kind::F64: number(v.as_f64()); break;
      case Kind::String: append_json_string(out_, v.as_string()); break;
      case Kind::Array:
      case Kind::Object: break;
    }
    return true;
  }

 private:
  void number(double x) {
    if (append_config_double_fast(out_, x)) return;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // An empty memo skips the hash lookup.
    if (memo_.size() != 0) {
      if (const std::string* hit = memo_.find(bits)) {
        out_ += *hit;
        return;
      }
    }
    const std::size_t at = out_.size();
    append_config_double(out_, x);
    // The text just appended, sliced from the saved offset, is remembered for this bit pattern.
    memo_.store(bits, std::string_view(out_).substr(at));
  }

  std::string& out_;
  FloatMemo& memo_;
};

}  // namespace

const std::string* FloatMemo::find(std::uint64_t bits) const {
  const auto it = map_.find(bits);
  return it == map_.end() ? nullptr : &it->second;
}

void FloatMemo::store(std::uint64_t bits, std::string_view text) {
  // Once the memo is full, new patterns are not stored and existing entries stay. emplace leaves a
  // key that is already present unchanged.
  if (map_.size() < kMaxEntries) map_.emplace(bits, text);
}

void append_config_double(std::string& out, double x) {
  const double scaled = x * 1e6;
  // When scaling overflows, x is kept unrounded. 1e308 scales to infinity, stays 1e308, is
  // integral but beyond 2^64, and so reaches the canonical float layout.
  const double r = std::isfinite(scaled) ? std::round(scaled) / 1e6 : x;
  if (std::isfinite(r) && std::trunc(r) == r) {
    // -2^63 <= r < 2^63, then 0 <= r < 2^64: both bounds are exact doubles.
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
      text::append_i64(out, static_cast<std::int64_t>(r));
      return;
    }
    if (r >= 0 && r < 18446744073709551616.0) {
      text::append_u64(out, static_cast<std::uint64_t>(r));
      return;
    }
  }
  // Reached for non-integral values, integral values at or beyond 2^64, and non-finite values.
  text::append_double(out, r, text::FloatLayout::Canonical);
}

std::optional<std::string> canonical_float_text(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return text::format_double(x, text::FloatLayout::Canonical);
}

void write_canonical_config(Value value, std::string& out, FloatMemo& memo) {
  ConfigDialect d(out, memo);
  detail::write_sorted(value, d);
}

}  // namespace om::json
