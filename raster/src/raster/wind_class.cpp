/*
 * Looks up wind-class ordinals by exact label and writes the whole class table as one JSON object.
 */
#include "raster/wind_class.h"

#include <charconv>

namespace om::raster {

std::optional<float> wind_class_ordinal(std::string_view label) {
  for (const WindClass& row : kWindClassTable)
    if (row.label == label) return row.ordinal;
  return std::nullopt;
}

std::string wind_class_ordinals_json() {
  std::string out = "{";
  for (const WindClass& row : kWindClassTable) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += row.label;
    out += "\":";
    char buf[32];
    // The shortest fixed form of 5.0f is "5", so ".0" is appended below. The table's ordinals of 0
    // to 6 fit easily in 32 bytes.
    const auto r = std::to_chars(buf, buf + sizeof buf, row.ordinal, std::chars_format::fixed);
    std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    out += digits;
    if (digits.find('.') == std::string_view::npos) out += ".0";
  }
  out += '}';
  return out;
}

}  // namespace om::raster
