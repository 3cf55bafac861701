/*
 * Checks for the opening quote, steps past it, then copies the scanner's resolved string into the
 * caller's text.
 */
#include "json/metadata_string.h"

namespace om::json {

bool read_metadata_string(detail::Scanner& s, std::string& out) {
  if (s.cur == s.end || *s.cur != '"') return s.fail_peek(JsonErrorCode::ExpectedDoubleQuote);
  ++s.cur;
  detail::ScannedString str{};
  std::string scratch;
  if (!s.scan_string(str, scratch, true)) return false;
  out.assign(str.bytes);
  return true;
}

}  // namespace om::json
