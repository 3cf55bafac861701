#pragma once
// The text of a string cell in a JSON grid: Unicode White_Space trimming and the decimal number
// grammar that decides whether a string cell is a number.

#include <optional>
#include <string_view>

namespace om::grid_json {

// `text` without the Unicode White_Space characters at both ends. `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The value of a decimal number text: an optional sign, digits with an optional fraction (".5"
// and "5." count) and an optional exponent, or inf, infinity or nan in any letter case;
// correctly rounded. Nothing when the text is not one (the whole text must match).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace om::grid_json
