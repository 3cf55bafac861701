#pragma once
// The float text of JSON the kernel writes for the host's documents: the canonical layout
// (text/number_text.h) with a fast path for the few-decimal values most documents hold.

#include <string>

namespace om::text {

// A finite float in the canonical layout (0.0, 12.5, 85.0, 1e+16, 1e-6, -0.0); null otherwise.
void append_json_float(std::string& out, double v);

}  // namespace om::text
