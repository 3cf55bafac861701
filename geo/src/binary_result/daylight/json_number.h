#pragma once
// The number forms of daylight JSON text: the float form of the result writer (NaN and
// infinities as null) and the exponent form that quotes a df in a refusal.

#include <string>

namespace om::result {

// A finite float in the canonical layout (0.0, 12.5, 1e+16, 1e-6, -0.0); null otherwise.
void append_json_float(std::string& out, double v);

// Shortest digits with the point after the first one, then e and the exponent (1.2345e-1, 5e0,
// 1.5e39); the minus only when negative.
std::string df_exponent_text(double v);

}  // namespace om::result
