#pragma once
// The decimal number grammar that decides whether a string cell of a JSON grid (trimmed of
// Unicode white space, text/white_space.h) is a number.

#include <optional>
#include <string_view>

namespace om::grid_json {

// The value of a decimal number text: an optional sign, digits with an optional fraction (".5"
// and "5." count) and an optional exponent, or inf, infinity or nan in any letter case;
// correctly rounded. Nothing when the text is not one (the whole text must match).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace om::grid_json
