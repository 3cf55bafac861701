#pragma once
// One JSON string read into an owned text: escapes resolved, UTF-8 and surrogates checked. The
// scanner stands at the opening quote, as the member-key step leaves it.

#include <string>

#include "json/json_scanner.h"

namespace om::json {

// False, with the scanner's error set, for an ill-formed string.
bool read_metadata_string(detail::Scanner& s, std::string& out);

}  // namespace om::json
