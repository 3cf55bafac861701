#pragma once
// The hash of one geometry group for the schedule hash's group hashes: the group's geometry
// rule where the kernel has one, else the hash of the group as a document.

#include <string>
#include <string_view>

#include "core/result.h"
#include "registry/config_hash_v2_error.h"

namespace om::registry {

// 64 lowercase hex, or "" for an empty group (null, [] or {}), which has no hash.
Result<std::string, ConfigHashV2Error> config_group_hash(std::string_view model,
                                                         std::string_view name,
                                                         std::string_view group_json);

}  // namespace om::registry
