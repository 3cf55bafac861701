#pragma once
// Reading a JSON text argument: one value, nothing but whitespace after it. A text that is not
// JSON is refused with ValueError "{name} is not valid JSON: {reader's message}". The document
// borrows the argument's text, which the call keeps alive.
//
// Document arguments (str or bytes) read as one JSON value: `json_value_arg` for any value,
// `json_typed_arg<T>` for a typed shape on the same rules (depth 127, whitespace around the value
// only). A fault raises ValueError "{name}: {reader's message}"; another type raises the TypeError
// of `json_arg`, which names no argument.

#include <memory>
#include <string>
#include <string_view>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "json/json_reader.h"
#include "json/json_record.h"

namespace om::py {

json::Document parse_json_text_arg(std::string_view name, std::string_view text);

// A parsed document argument; `source` keeps the text the document borrows alive.
struct JsonValueArg {
  Document source;
  std::unique_ptr<json::Document> doc;
  json::Value root() const { return doc->root(); }
};

JsonValueArg json_value_arg(PyObject* o, std::string_view name);

[[noreturn]] void raise_json_arg(std::string_view name, const json::JsonError& error);

template <class T>
T json_typed_arg(PyObject* o, std::string_view name) {
  const Document source = json_arg(o);
  auto read = json::read_typed<T>(source.text);
  if (!read) raise_json_arg(name, read.error());
  return std::move(read.value());
}

}  // namespace om::py
