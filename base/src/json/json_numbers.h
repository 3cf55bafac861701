#pragma once
// The shared strict reader of a JSON array of numbers: every element must be a number, and one
// element that is not refuses the whole array (the caller words the refusal).

#include <optional>
#include <vector>

#include "json/json_document.h"

namespace om::json {

// The elements of `array` as doubles (each number converted to the nearest double), in order; an
// empty array gives an empty list; nothing when an element is not a number or `array` is not an
// array.
std::optional<std::vector<double>> json_numbers_to_f64(Value array);

}  // namespace om::json
