#pragma once
// Wind-comfort classes of a categorical result and the ordinals a registry entry colours by.
// A label outside the table has no ordinal: the host writes no-data for it, never a clamped class.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace om::raster {

struct WindClass {
  std::string_view label;
  float ordinal;
};

// "S" and "S15" name one class.
inline constexpr std::array<WindClass, 8> kWindClassTable{{
    {"A", 0.0f}, {"B", 1.0f}, {"C", 2.0f}, {"D", 3.0f},
    {"E", 4.0f}, {"S", 5.0f}, {"S15", 5.0f}, {"S20", 6.0f},
}};

// Exact, case-sensitive match.
std::optional<float> wind_class_ordinal(std::string_view label);

// The table as one compact JSON object, rows in table order, ordinals with at least one digit
// after the point.
std::string wind_class_ordinals_json();

}  // namespace om::raster
