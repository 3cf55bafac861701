#pragma once
// A JSON document argument of the tiled operations, parsed once: a text that does not parse is
// refused as "{label}: {the reader's message with its line and column}".

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_reader.h"

namespace om::tiles_spec {

// The document borrows `text`.
Result<json::Document, std::string> parse_labelled_json(std::string_view text,
                                                        std::string_view label,
                                                        json::ParseOptions options = {});

}  // namespace om::tiles_spec
