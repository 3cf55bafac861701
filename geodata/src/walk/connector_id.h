#pragma once
// The text of a connector reference's identifier value. Strings are taken as they are; other
// values get the host's display text (True, None, ['a', 'b'], {'k': "it's"}), numbers their
// compact JSON text, so a graph names a connector the way the host would print its id.

#include <optional>
#include <string>

#include "json/json_document.h"

namespace om::walk {

// Nothing for null (the reference is then skipped).
std::optional<std::string> connector_id_of(json::Value value);

}  // namespace om::walk
