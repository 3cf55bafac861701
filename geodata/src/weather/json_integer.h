#pragma once
// The integer rules of the weather documents, read from parsed JSON values. A JSON integer is a
// number written without a fraction or an exponent: 8760.0, 1e2 and 1.0 are none. The literal
// -0 is a float to the reader and the integer 0 here.

#include <cstdint>
#include <optional>

#include "json/json_document.h"

namespace om::weather {

// A JSON integer within the signed 64-bit range (calendar entries, records per hour, windows).
std::optional<std::int64_t> json_i64(json::Value v);

// A JSON integer from 0 to 2^64 - 1 (the row count).
std::optional<std::uint64_t> json_u64(json::Value v);

// True for a JSON integer literal of any size: an optional minus, then digits only.
bool is_integer_literal(json::Value v);

}  // namespace om::weather
