// Wrappers of the request field registry: the registry document and the inert keys per model.

#include <string_view>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "registry/field_registry.h"

namespace om::py {

OM_FUNCTION_NOARGS(field_registry_json) { return to_str(registry::field_registry_json()); }

OM_FUNCTION(inert_keys, "(model)") {
  const Text model = args.get<Text>(0);
  return to_list(registry::inert_keys(model.text), [](std::string_view key) { return to_str(key); });
}

}  // namespace om::py
