#pragma once
// The reader of a site's optional group documents: absent stays absent, anything else must be
// one JSON object. Refusals name the document's argument, as the site's constructor raises them.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"

namespace om::site {

// "{name}: {reader message}" for a text that is not JSON, "{name} must be a JSON object" for a
// value of another kind (null included). The document borrows `text`.
Result<std::optional<json::Document>, std::string> parse_optional_group_document(
    std::optional<std::string_view> text, std::string_view name);

// The message for a group document that did not read as an object: "{name}: {reader message}"
// when the text is not JSON (`reader_error`), else "{name} must be a JSON object". The slim reader
// of the mesh groups words its refusals the same way.
std::string explain_group_parse_error(std::string_view name, const json::JsonError* reader_error);

}  // namespace om::site
