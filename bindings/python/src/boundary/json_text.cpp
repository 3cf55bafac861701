/*
 * Turns JSON text arguments into parsed documents, or raises ValueError with the argument's name
 * and the reader's message.
 */
#include "boundary/json_text.h"

#include <string>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"

namespace om::py {

json::Document parse_json_text_arg(std::string_view name, std::string_view text) {
  return unwrap(json::parse_named(name, text));
}

void raise_json_arg(std::string_view name, const json::JsonError& error) {
  const std::string reader = error.message();
  raise(PyExc_ValueError, BoundaryFault{BoundaryFaultKind::JsonArgument, name, reader}.message());
}

JsonValueArg json_value_arg(PyObject* o, std::string_view name) {
  // `source` keeps the text alive inside the returned struct, because the document parsed from it
  // borrows that text.
  JsonValueArg arg{json_arg(o), nullptr};
  auto doc = json::parse(arg.source.text);
  // `raise_json_arg` never returns, so the next line runs only on a successful parse.
  if (!doc) raise_json_arg(name, doc.error());
  arg.doc = std::make_unique<json::Document>(std::move(doc.value()));
  return arg;
}

}  // namespace om::py
