#pragma once
// The one decimal number grammar of text cells and text files (a JSON grid's string cells, tree
// heights, EPW numbers): the caller trims first (text/white_space.h), the grammar never does.

#include <optional>
#include <string_view>

namespace om::text {

// The value of a decimal number text: an optional sign, digits with an optional fraction (".5"
// and "5." count) and an optional exponent, or inf, infinity or nan in any letter case;
// correctly rounded, an overflowing exponent infinite and an underflowing one zero. Nothing when
// the text is not one (the whole text must match).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace om::text
