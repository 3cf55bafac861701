#pragma once
// Reading a daylight-factor request: the text parsed into a JSON object, members in document
// order. The planner of parts lives beside it.

#include <string_view>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "json/json_document.h"

namespace om::interior {

// The request's document (it borrows `text`); its root is an object.
Result<json::Document, FieldError> read_daylight_request(std::string_view text);

}  // namespace om::interior
