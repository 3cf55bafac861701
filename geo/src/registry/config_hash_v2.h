#pragma once
// The schedule hash of one simulation request: the cache key for how a request is run, as the
// server computes it. The field registry decides which members count: value fields are hashed
// (an unset one as its server default), excluded and inert keys are dropped, geometry groups
// enter only as their hashes, and any other key is refused.

#include <string>
#include <string_view>

#include "core/result.h"
#include "registry/config_hash_v2_error.h"

namespace om::registry {

// `control_json`: the request body before tiling, wire keys, without geometry groups.
// `group_hashes_json`: an object from group key to group hash. Returns 64 lowercase hex.
Result<std::string, ConfigHashV2Error> config_hash_v2(std::string_view model,
                                                      std::string_view control_json,
                                                      std::string_view group_hashes_json);

}  // namespace om::registry
