#pragma once
// Reading the JSON arguments of the schedule hash and the group hash, with their refusals.

#include <string_view>

#include "core/result.h"
#include "registry/config_hash_v2_error.h"
#include "json/json_document.h"

namespace om::registry {

// One JSON value; a reader failure is invalid-json naming `argument`. The document borrows
// `text`.
Result<json::Document, ConfigHashV2Error> parse_argument(std::string_view text,
                                                         std::string_view argument);
// As parse_argument, and the value must be an object (else not-an-object naming `argument`).
Result<json::Document, ConfigHashV2Error> parse_object_argument(std::string_view text,
                                                                std::string_view argument);

}  // namespace om::registry
