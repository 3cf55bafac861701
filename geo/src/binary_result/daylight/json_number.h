#pragma once
// The exponent form that quotes a df in a refusal. The float form of the result writer is
// text/json_float.h.

#include <string>

namespace om::result {

// Shortest digits with the point after the first one, then e and the exponent (1.2345e-1, 5e0,
// 1.5e39); the minus only when negative.
std::string df_exponent_text(double v);

}  // namespace om::result
