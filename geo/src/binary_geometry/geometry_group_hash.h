#pragma once
// The hash of one geometry group from its wire JSON, exactly as the server computes it, so a
// client can send a group's hash instead of its content. The group's hash kind comes from the
// group table beside it (geometry_groups.h); the leaves and roll-ups are those of hash/.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "errors/wire_error.h"
#include "json/json_document.h"

namespace om {

// No hash (nullopt) for a group whose hash kind is none; the document is then not examined.
Result<std::optional<std::string>, WireError> geometry_group_hash_core(std::string_view group,
                                                                       json::Value document);

}  // namespace om
