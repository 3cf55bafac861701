#pragma once
// The route of one result document, decided without building it: a JSON grid (with whether
// every number is a finite double and the nesting stays within 127 levels), something else, or
// not JSON at all. The syntax walk has no depth limit and never recurses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/word_table.h"
#include "grid_response/grid_decode_error.h"
#include "json/json_scanner.h"

namespace om {

enum class GridRoute : std::uint8_t { JsonGrid, NonGrid, InvalidJson };
inline constexpr WordRow<GridRoute> kGridRouteWords[] = {
    {GridRoute::JsonGrid, "json-grid"},
    {GridRoute::NonGrid, "non-grid"},
    {GridRoute::InvalidJson, "invalid-json"},
};
// The host's word for a route.
constexpr std::string_view grid_route_word(GridRoute route) {
  for (const WordRow<GridRoute>& row : kGridRouteWords) {
    if (row.value == route) return row.word;
  }
  return {};
}

struct GridDocumentRoute {
  GridRoute route;
  bool finite_numbers_validated = false;  // JsonGrid only
};

// Refusals: a value of `expected_kind` that names no value domain, and a root retired field of a
// well-formed object (shown behind "malformed JSON result document: ").
Result<GridDocumentRoute, GridDecodeError> decode_grid_document(std::string_view document,
                                                                std::optional<std::string_view> expected_kind);
std::string grid_document_error_message(const GridDecodeError& error);

// One value at the scanner, read without building it: strings valid text, numbers finite
// doubles, nesting within the scanner's depth budget.
bool parse_finite_json_value(json::detail::Scanner& s);
// A whole document: one value within 127 levels, then only JSON whitespace.
bool parse_finite_json(std::string_view document);

}  // namespace om
