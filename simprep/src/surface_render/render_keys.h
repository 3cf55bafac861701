#pragma once
// The keys of the host's render buffer dict, in the order it sees them, and the two words of
// its value dtype.

#include <string_view>

namespace om::surface_render::render_keys {

inline constexpr std::string_view kAnchor = "anchor";
inline constexpr std::string_view kFrames = "frames";
inline constexpr std::string_view kDims = "dims";
inline constexpr std::string_view kOutline = "outline";
inline constexpr std::string_view kOutlineOffsets = "outline_offsets";
inline constexpr std::string_view kValueDtypeOut = "value_dtype_out";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kValidity = "validity";
inline constexpr std::string_view kValueMin = "value_min";
inline constexpr std::string_view kValueMax = "value_max";
inline constexpr std::string_view kAnyValid = "any_valid";

inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kF16 = "f16";

}  // namespace om::surface_render::render_keys
