#pragma once
// A parsed JSON value that owns the text it was read from, for records that keep a small value
// after the document it came from is gone (a mesh's other members, an instance summary). Moving
// it moves two pointers: the text and the document stay where they are, so values read from it
// stay valid for its whole life.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_reader.h"

namespace om::json {

class OwnedDocument {
 public:
  static Result<OwnedDocument, JsonError> parse(std::string text, ParseOptions options = {});

  Value root() const { return document_->root(); }
  std::string_view text() const { return *text_; }

 private:
  OwnedDocument(std::unique_ptr<const std::string> text, std::unique_ptr<const Document> document)
      : text_(std::move(text)), document_(std::move(document)) {}

  std::unique_ptr<const std::string> text_;
  std::unique_ptr<const Document> document_;
};

}  // namespace om::json
