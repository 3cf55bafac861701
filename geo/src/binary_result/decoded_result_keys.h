#pragma once
// The keys of the host's dict of a decoded result frame and of each of its sections, in the
// order the host sees them.

#include <string_view>

namespace om::result {

namespace decoded_result_keys {
inline constexpr std::string_view kFamily = "family";
inline constexpr std::string_view kFormatVersion = "format_version";
inline constexpr std::string_view kMetadataJson = "metadata_json";
inline constexpr std::string_view kSections = "sections";
}  // namespace decoded_result_keys

namespace section_keys {
inline constexpr std::string_view kRole = "role";
inline constexpr std::string_view kDtype = "dtype";  // the dtype's name
inline constexpr std::string_view kElementCount = "element_count";
inline constexpr std::string_view kBytes = "bytes";
}  // namespace section_keys

}  // namespace om::result
