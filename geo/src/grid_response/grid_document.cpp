// One reading in the common case: a root array's elements, and a root object's values from the
// first arm key on, go through the finite reading; values before it are checked for syntax only.
// Only when that reading fails does a plain syntax walk decide between "invalid-json" and the rest.
// Well-formed is syntax alone: a string value that is not valid UTF-8 fails only the finite reading
// (the route stays "json-grid", not finite); the root keys must be valid text in either walk.

#include "grid_response/grid_document.h"

#include "grid_json/arm_walk.h"
#include "grid_response/grid_response.h"
#include "json/json_limits.h"
#include "json/metadata_string.h"

namespace om {
namespace {

using json::detail::Scanner;
using E = json::JsonErrorCode;

constexpr std::string_view kMalformed = "malformed JSON result document: ";

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What the root keys of an object say.
struct RootKeys {
  bool arm = false;
  std::optional<std::string> retired;  // the last one in document order
  bool syntax_only = false;            // some value was not given the finite reading
};

// The members of a root object, the scanner at its '{'. With `finite` the values from the first
// arm key on get the finite reading; a failed finite reading fails the walk.
bool walk_root_object(Scanner& s, bool finite, RootKeys& keys) {
  std::string key;
  if (finite && --s.remaining_depth == 0) return false;
  ++s.cur;
  int c = s.peek_nonws();
  if (c == '}') {
    ++s.cur;
    return true;
  }
  for (;;) {
    if (c != '"') return false;
    // Root keys must decode to valid text in either walk.
    if (!json::read_metadata_string(s, key)) return false;
    if (key == "output" || key == "values") keys.arm = true;
    if (is_grid_wire_key(key)) keys.retired = key;
    c = s.peek_nonws();
    if (c != ':') return false;
    ++s.cur;
    if (finite && keys.arm) {
      if (!parse_finite_json_value(s)) return false;
    } else {
      keys.syntax_only = true;
      if (!s.skip_syntax()) return false;
    }
    c = s.peek_nonws();
    if (c == ',') {
      ++s.cur;
      c = s.peek_nonws();
      continue;
    }
    if (c == '}') {
      ++s.cur;
      return true;
    }
    return false;
  }
}

Result<GridDocumentRoute, GridDecodeError> object_route(const RootKeys& keys, bool finite) {
  if (keys.retired) return fail(GridDecodeError::retired_field(*keys.retired));
  if (!keys.arm) return GridDocumentRoute{GridRoute::NonGrid};
  return GridDocumentRoute{GridRoute::JsonGrid, finite};
}

}  // namespace

bool parse_finite_json_value(Scanner& s) {
  std::string scratch;
  return grid_json::check_value(s, scratch);
}

bool parse_finite_json(std::string_view document) {
  if (document.size() > json::kMaxDocumentBytes) return false;
  Scanner s(document);
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  return parse_finite_json_value(s) && s.peek_nonws() < 0;
}

Result<GridDocumentRoute, GridDecodeError> decode_grid_document(std::string_view document,
                                                                std::optional<std::string_view> expected_kind) {
  if (expected_kind) {
    auto domain = parse_value_domain(*expected_kind);
    if (!domain) return fail(std::move(domain).error());
  }
  std::size_t first = 0;
  while (first < document.size() && is_blank(static_cast<unsigned char>(document[first]))) ++first;
  if (first == document.size()) return GridDocumentRoute{GridRoute::InvalidJson};
  const char open = document[first];
  if (open != '[' && open != '{') return GridDocumentRoute{GridRoute::NonGrid};
  if (document.size() > json::kMaxDocumentBytes) return GridDocumentRoute{GridRoute::InvalidJson};

  if (open == '[') {
    if (parse_finite_json(document)) return GridDocumentRoute{GridRoute::JsonGrid, true};
    Scanner s(document);
    if (!s.skip_syntax() || s.peek_nonws() >= 0) return GridDocumentRoute{GridRoute::InvalidJson};
    return GridDocumentRoute{GridRoute::JsonGrid, false};
  }

  {
    Scanner s(document);
    s.remaining_depth = json::kDefaultMaxDepth + 1;
    RootKeys keys;
    if (s.peek_nonws() == '{' && walk_root_object(s, true, keys) && s.peek_nonws() < 0) {
      const bool finite = !keys.arm || !keys.syntax_only || parse_finite_json(document);
      return object_route(keys, finite);
    }
  }
  Scanner s(document);
  RootKeys keys;
  if (s.peek_nonws() != '{' || !walk_root_object(s, false, keys) || s.peek_nonws() >= 0) {
    return GridDocumentRoute{GridRoute::InvalidJson};
  }
  return object_route(keys, keys.arm && parse_finite_json(document));
}

std::string grid_document_error_message(const GridDecodeError& error) {
  const std::string text = grid_decode_error_message(error);
  if (error.kind == GridDecodeErrorKind::RetiredField) return std::string(kMalformed) + text;
  return text;
}

}  // namespace om
