#pragma once
// The float form of the compact JSON the kernel writes for result and model documents.

#include <string>

namespace om::text {

// A finite float in the canonical layout (0.0, 12.5, 1e+16, 1e-6, -0.0); null otherwise.
void append_json_float(std::string& out, double v);

}  // namespace om::text
