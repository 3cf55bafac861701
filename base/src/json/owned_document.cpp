/*
 * Moves the text to the heap and parses it there, so the document can refer to bytes that stay put
 * when the object moves.
 */
#include "json/owned_document.h"

namespace om::json {

Result<OwnedDocument, JsonError> OwnedDocument::parse(std::string text, ParseOptions options) {
  auto owned = std::make_unique<const std::string>(std::move(text));
  auto read = json::parse(*owned, options);
  if (!read) return fail(std::move(read).error());
  return OwnedDocument(std::move(owned), std::make_unique<const Document>(std::move(read).value()));
}

}  // namespace om::json
