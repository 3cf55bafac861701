#include "tiles_spec/labelled_json.h"

#include <utility>

namespace om::tiles_spec {

Result<json::Document, std::string> parse_labelled_json(std::string_view text,
                                                        std::string_view label,
                                                        json::ParseOptions options) {
  auto doc = json::parse(text, options);
  if (!doc.ok()) {
    std::string message(label);
    message += ": ";
    message += doc.error().message();
    return fail(std::move(message));
  }
  return std::move(doc).value();
}

}  // namespace om::tiles_spec
