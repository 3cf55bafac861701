// The map-data index reader and the file pick. The first byte picks the area box from a small
// table (NaN, inverted, point and infinite boxes among them). A pick must name only URLs the
// index lists, no more of them than it has files; every refusal must carry a text.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "catalog/index_manifest.h"
#include "fuzz_check.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::array<std::array<double, 4>, 6> boxes = {{{0, 0, 1, 1},
                                                       {-inf, -inf, inf, inf},
                                                       {1, 1, 1, 1},
                                                       {nan, 0, 1, 1},
                                                       {2, 0, 1, 1},
                                                       {-180, -90, 180, 90}}};
  const auto& b = boxes[data[0] % boxes.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto urls = om::catalog::overture_select_files(text, b[0], b[1], b[2], b[3]);
  if (urls.ok()) {
    auto all = om::catalog::select_index_files(text, -inf, -inf, inf, inf);
    require(all.ok());
    require(urls.value().size() <= all.value().size());
    if (std::isnan(b[0])) require(urls.value().empty());
  } else {
    require(!urls.error().empty());
  }
  return 0;
}
