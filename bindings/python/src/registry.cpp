// Wrappers of the request field registry: the registry document and the inert keys per model.

#include <string_view>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "registry/field_registry.h"

namespace om::py {

// Takes no arguments and hands the registry document to the host as one str, passed through as the
// kernel returns it.
OM_FUNCTION_NOARGS(field_registry_json,
                   "The field registry: one JSON document with, for each routed model, every\n"
                   "request field (wire key, JSON type, enum, range, doc, hash class and server\n"
                   "default). It is the committed document of `om-schemas`, so the call costs\n"
                   "nothing.") { return to_str(registry::field_registry_json()); }

OM_FUNCTION_DOC(inert_keys, "(model)",
                "The wire keys a host class carries on `model` that the server ignores; the\n"
                "kernel drops them from the hash. Skip them before serialising.") {
  // The model word is passed to the kernel as is, so a model the registry does not know gets
  // whatever answer registry::inert_keys gives for it.
  const Text model = args.get<Text>("model");
  // Each key becomes a host str, and the list keeps the order the kernel returns them in.
  return to_list(registry::inert_keys(model.text), [](std::string_view key) { return to_str(key); });
}

}  // namespace om::py
