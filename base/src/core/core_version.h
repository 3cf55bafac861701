#pragma once
// The kernel's version: the host reads it as the module attribute `__core_version__`.

#include <string_view>

namespace om {

inline constexpr std::string_view kCoreVersion = "0.4.0";

}  // namespace om
