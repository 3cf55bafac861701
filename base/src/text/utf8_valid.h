#pragma once
// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).

#include <string_view>

namespace om::text {

bool utf8_valid(std::string_view bytes);

}  // namespace om::text
