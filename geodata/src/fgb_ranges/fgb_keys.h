#pragma once
// The keys of the host's dicts of the range read: the layout probe and the index step.

#include <string_view>

namespace om::fgb::keys {

inline constexpr std::string_view kHeaderLen = "header_len";
inline constexpr std::string_view kRequiredPrefixLen = "required_prefix_len";
inline constexpr std::string_view kIndexLen = "index_len";
inline constexpr std::string_view kFeaturesOffset = "features_offset";
inline constexpr std::string_view kFeaturesCount = "features_count";
inline constexpr std::string_view kIndexNodeSize = "index_node_size";
inline constexpr std::string_view kNeed = "need";
inline constexpr std::string_view kFeatures = "features";

}  // namespace om::fgb::keys
