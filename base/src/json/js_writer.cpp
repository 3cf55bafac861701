/*
 * Writes a parsed value as JSON with object keys in UTF-16 code-unit order, feeding JsDialect's
 * hooks to the shared sorted walk. Integers of magnitude above 2^53 are converted to double and
 * written in the JavaScript float layout, as finite doubles are. Non-finite doubles become null.
 */
#include "json/js_writer.h"

#include <algorithm>
#include <cmath>

#include "json/sorted_writer.h"
#include "json/string_escape.h"

namespace om::json {
namespace {

// Every integer of magnitude up to 2^53 is exact as a double, so its decimal digits are written
// unchanged. Larger integers are rounded to the nearest double first.
constexpr std::uint64_t kTwo53 = std::uint64_t{1} << 53;

class JsDialect {
 public:
  explicit JsDialect(std::string& out) : out_(out) {}

  bool enter(std::uint32_t) { return true; }
  bool object_size(std::uint32_t) { return true; }
  bool key_less(std::string_view a, std::string_view b) const { return utf16_less(a, b); }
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
      case Kind::U64: {
        const std::uint64_t n = v.as_u64();
        if (n <= kTwo53) text::append_u64(out_, n);
        else write_js_number(static_cast<double>(n), out_);
        break;
      }
      case Kind::I64: {
        const std::int64_t n = v.as_i64();
        // Negated in unsigned arithmetic so that INT64_MIN gets magnitude 2^63 without signed
        // overflow.
        const std::uint64_t magnitude =
            n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        if (magnitude <= kTwo53) text::append_i64(out_, n);
        else write_js_number(static_cast<double>(n), out_);
        break;
      }
      case Kind::F64: {
        const double x = v.as_f64();
        if (std::isfinite(x)) write_js_number(x, out_);
        else out_ += "null";
        break;
      }
      case Kind::String: append_json_string(out_, v.as_string()); break;
      case Kind::Array:
      case Kind::Object: break;
    }
    return true;
  }

 private:
  std::string& out_;
};

}  // namespace

void write_js_number(double x, std::string& out) {
  text::append_double(out, x, text::FloatLayout::JavaScript);
}

text::ShortestDigits js_float_text(double x) { return text::shortest_digits(x); }

bool utf16_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // The first difference falls at the lead byte of two characters of equal prefix. A lead
    // byte of F0 and above starts a surrogate pair in UTF-16 (D800-DBFF), which sorts before
    // U+E000-U+FFFF (lead bytes EE and EF).
    const bool x_astral = x >= 0xF0, y_astral = y >= 0xF0;
    const bool x_high_bmp = x == 0xEE || x == 0xEF, y_high_bmp = y == 0xEE || y == 0xEF;
    // Example: U+FFFF (EF BF BF) and U+1F600 (F0 9F 98 80) first differ at EF and F0. Bytes would
    // put U+FFFF first, but UTF-16 compares FFFF with D83D, so the astral key sorts first.
    if (x_astral && y_high_bmp) return true;
    if (y_astral && x_high_bmp) return false;
    return x < y;
  }
  // When the keys are equal up to the shorter length, the shorter key sorts first.
  return a.size() < b.size();
}

void sort_keys_utf16(std::vector<std::string_view>& keys) {
  // Stable, so keys that compare equal keep their input order.
  std::stable_sort(keys.begin(), keys.end(), utf16_less);
}

void write_js_json(Value value, std::string& out) {
  JsDialect d(out);
  detail::write_sorted(value, d);
}

}  // namespace om::json
