#pragma once
// The decimal number grammar of number texts read from outside documents (a string cell of a
// JSON grid, an element text of an XML document), after the caller trims Unicode white space
// (text/white_space.h).

#include <optional>
#include <string_view>

namespace om::text {

// The value of a decimal number text: an optional sign, digits with an optional fraction (".5"
// and "5." count) and an optional exponent, or inf, infinity or nan in any letter case;
// correctly rounded. Nothing when the text is not one (the whole text must match).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace om::text
