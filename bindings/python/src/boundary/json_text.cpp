#include "boundary/json_text.h"

#include <string>

#include "boundary/errors.h"

namespace om::py {

json::Document parse_json_text_arg(std::string_view name, std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) throw KernelRefusal{std::string(name) + " is not valid JSON: " + doc.error().message()};
  return std::move(doc).value();
}

}  // namespace om::py
