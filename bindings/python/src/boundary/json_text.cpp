#include "boundary/json_text.h"

#include <string>

#include "boundary/errors.h"

namespace om::py {

json::Document parse_json_text_arg(std::string_view name, std::string_view text) {
  return unwrap(json::parse_named(name, text));
}

}  // namespace om::py
