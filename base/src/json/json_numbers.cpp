/*
 * Converts a JSON array's elements to doubles in order, giving nothing when any element is not a
 * number.
 */
#include "json/json_numbers.h"

namespace om::json {

std::optional<std::vector<double>> json_numbers_to_f64(Value array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<double> out;
  // One slot per element, so the pushes below never reallocate.
  out.reserve(array.size());
  for (Value v : array.elements()) {
    if (!v.is_number()) return std::nullopt;
    out.push_back(v.to_f64());
  }
  return out;
}

}  // namespace om::json
