// The in-place JSON grid readers (area grid documents, grid responses, document routes) against
// the module's document reader on the same text. They must accept exactly the JSON it accepts
// and refuse the rest with its very text, read numbers to the same doubles, and the finite
// reading must agree with it at depth 127.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "grid_json/area_grid.h"
#include "grid_response/grid_document.h"
#include "grid_response/grid_response.h"
#include "json/json_reader.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = om::json::parse(text);
  const std::string reader = doc.ok() ? std::string() : doc.error().message();

  auto area = om::read_area_json_grid(text);
  const std::string area_reader = "invalid JSON grid document: " + reader;
  if (!doc.ok()) {
    require(!area.ok() && area.error().message() == area_reader);
  } else if (!area.ok()) {
    require(area.error().message() != "invalid JSON grid document: ");
  }

  // Number cells of a root array read as the document reader reads them, bit for bit.
  if (doc.ok() && area.ok() && doc.value().root().is_array()) {
    if (const auto* numeric = std::get_if<om::NumericCells>(&area.value().cells)) {
      std::size_t i = 0;
      for (const om::json::Value row : doc.value().root().elements()) {
        for (const om::json::Value cell : row.elements()) {
          if (cell.is_number()) {
            require(std::bit_cast<std::uint64_t>(cell.to_f64()) ==
                  std::bit_cast<std::uint64_t>(numeric->values[i]));
          }
          ++i;
        }
      }
    }
  }

  auto response = om::decode_grid_response(text, std::nullopt);
  const std::string response_reader =
      "`output` is not a decodable grid: the response is not a grid result document: " + reader;
  if (!doc.ok()) {
    require(!response.ok() && om::grid_decode_error_message(response.error()).rfind(response_reader, 0) == 0);
  } else if (response.ok()) {
    const auto& g = response.value();
    std::uint64_t cells = 1;
    for (const std::uint32_t d : g.shape) cells *= d;
    require((g.kind == om::ValueDomain::Numeric ? g.values.size() : g.codes.size()) == cells);
  }

  require(om::parse_finite_json(text) == doc.ok());
  auto route = om::decode_grid_document(text, std::nullopt);
  if (route.ok() && route.value().route == om::GridRoute::JsonGrid) {
    require(route.value().finite_numbers_validated == doc.ok());
  }
  if (doc.ok() && route.ok()) require(route.value().route != om::GridRoute::InvalidJson);
  return 0;
}
