#pragma once
// The JS dialect: the text JavaScript's JSON.stringify gives for the same value with its object
// keys sorted. Keys in UTF-16 code-unit order, numbers in JavaScript's Number text (layout J),
// integers beyond 2^53 through the nearest double, non-finite doubles as null. Cannot fail.

#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"
#include "text/number_text.h"

namespace om::json {

void write_js_json(Value value, std::string& out);

// JavaScript's Number text of one double (NaN, Infinity, -Infinity for non-finite values).
void write_js_number(double x, std::string& out);

// The shortest digits and point position of a finite double x >= 0.
text::ShortestDigits js_float_text(double x);

// True when `a` sorts before `b` by UTF-16 code units (a proper prefix first). Differs from byte
// order only between a character above U+FFFF and one from U+E000 to U+FFFF.
bool utf16_less(std::string_view a, std::string_view b);
void sort_keys_utf16(std::vector<std::string_view>& keys);

}  // namespace om::json
