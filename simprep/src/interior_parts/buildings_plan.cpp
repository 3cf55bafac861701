#include "interior_parts/buildings_plan.h"

#include "interior_parts/interior_texts.h"
#include "json/json_reader.h"

namespace om::interior {

Result<json::Document, FieldError> read_daylight_request(std::string_view text) {
  Result<json::Document, json::JsonError> doc = json::parse(text);
  if (!doc) return fail(request_error(interior_text(InteriorText::NotJson, doc.error().message())));
  if (!doc.value().root().is_object()) {
    return fail(request_error(interior_text(InteriorText::NotObject)));
  }
  return std::move(doc).value();
}

}  // namespace om::interior
