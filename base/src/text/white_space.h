#pragma once
// Unicode White_Space and trimming by it: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. The information separators
// U+001C to U+001F are not White_Space; neither are U+200B and U+FEFF.

#include <string_view>

namespace om::text {

bool is_white_space(char32_t c);

// `text` without White_Space at either end. Bytes that are not UTF-8 are never white space, so a
// malformed text is kept as it is, never cut inside a sequence.
std::string_view trim_white_space(std::string_view text);

}  // namespace om::text
