#pragma once
// Number text: every float layout the module writes, over the shortest round-trip digits of
// std::to_chars. One formatter takes the layout as a parameter.

#include <string>
#include <string_view>

namespace om::text {

enum class FloatLayout {
  // Shortest round-trip digits, never an exponent: 100000, 123456.5, 1e-7 as 0.0000001.
  // Non-finite values read NaN, inf, -inf. Used inside message texts.
  Positional,
};

void append_double(std::string& out, double value, FloatLayout layout);
std::string format_double(double value, FloatLayout layout);

}  // namespace om::text
