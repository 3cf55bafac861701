/*
 * Helpers shared by the two tree normalisers: the display text of JSON values, the reading of
 * height texts, and rounding to one decimal through the standard decimal conversions.
 */
#include "trees/tree_text.h"

#include <charconv>
#include <cmath>

#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "text/decimal_text.h"
#include "text/number_text.h"
#include "text/white_space.h"

namespace om::trees {

void append_value_text(json::Value value, std::string& out) {
  switch (value.kind()) {
    case json::Kind::Null: out += "None"; break;
    case json::Kind::True: out += "True"; break;
    case json::Kind::False: out += "False"; break;
    case json::Kind::U64: text::append_u64(out, value.as_u64()); break;
    case json::Kind::I64: text::append_i64(out, value.as_i64()); break;
    case json::Kind::F64:
      text::append_double(out, value.as_f64(), text::FloatLayout::HostPositional);
      break;
    case json::Kind::String: out += value.as_string(); break;
    case json::Kind::Array:
    case json::Kind::Object: json::write_compact(value, out, geojson::kGeodataFloats); break;
  }
}

std::string value_to_text(json::Value value) {
  std::string out;
  append_value_text(value, out);
  return out;
}

std::optional<double> parse_height_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // One left-to-right pass does the three removals: "meter" is matched where a plain
  // replace-all would match it (non-overlapping, from the left), and the single removals act on
  // what is left.
  std::string kept;
  kept.reserve(text.size());
  // ASCII-only lowering; bytes of other code points pass through unchanged into the decimal text.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < text.size();) {
    // For example, "12 Meter" loses its space and "Meter" and reads as 12. In "12 meters" the
    // trailing s is kept, so nothing reads.
    if (text.size() - i >= 5 && lower(text[i]) == 'm' && lower(text[i + 1]) == 'e' &&
        lower(text[i + 2]) == 't' && lower(text[i + 3]) == 'e' && lower(text[i + 4]) == 'r') {
      i += 5;
      continue;
    }
    const char c = lower(text[i++]);
    // Only the ASCII space is removed inside the text; other white space is trimmed at the ends
    // only.
    if (c != 'm' && c != ' ') kept += c;
  }
  return text::parse_decimal(text::trim_white_space(kept));
}

std::optional<double> parse_height_text(std::optional<json::Value> value) {
  // A numeric value is not read, since only strings count as height texts.
  if (!value || !value->is_string()) return std::nullopt;
  return parse_height_text(value->as_string());
}

double round_to_tenth(double value) {
  if (!std::isfinite(value)) return value;
  char buf[400];  // the largest double has 309 integer digits
  // Fixed notation with one decimal rounds from the exact binary value, and reading it back gives
  // the double nearest that decimal. The 400-byte buffer fits the sign, 309 digits, the point and
  // the decimal.
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  if (written.ec != std::errc()) return value;
  double back = value;
  const auto read = std::from_chars(buf, written.ptr, back);
  if (read.ec != std::errc()) return value;
  return back;
}

}  // namespace om::trees
