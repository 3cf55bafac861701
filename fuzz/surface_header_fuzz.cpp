// The surface header reader on nine texts cut from the input at 0x01 bytes (a missing one is an
// absent member): an accepted header keeps its promises, and a text the module's reader takes as
// one in-range JSON number reads as the same double through the number rule (unless it ends in
// whitespace, which the rule refuses after a literal).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "surface_archive/surface_header.h"

using om::fuzz::require;
namespace sa = om::surface_archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  sa::HeaderTexts texts{};
  for (std::size_t i = 0; i < sa::kHeaderMembers && !rest.empty(); ++i) {
    const std::size_t cut = rest.find('\x01');
    const std::string_view piece = rest.substr(0, cut);
    if (piece != "\x02") texts[i] = piece;  // a lone 0x02 stands for an absent member
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  auto header = sa::surface_header_json("s", texts);
  if (header.ok()) {
    const sa::SurfaceHeader& h = header.value();
    require(h.grid_size > 0 && std::isfinite(h.grid_size));
    require(h.cell_count == std::uint64_t{h.nu} * h.nv && h.cell_count < (std::uint64_t{1} << 53));
    for (const auto* v : {&h.origin, &h.u_axis, &h.v_axis}) {
      for (double x : *v) require(std::isfinite(x));
    }
    require(std::isfinite(h.area) && std::isfinite(h.mean) && std::isfinite(h.peak));
  }
  for (const auto& t : texts) {
    if (!t || t->empty()) continue;
    const char last = t->back();
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r') continue;
    auto doc = om::json::parse(*t);
    if (doc.ok() && doc.value().root().is_number()) {
      const auto n = sa::read_number_text(*t);
      require(n.has_value() && std::bit_cast<std::uint64_t>(*n) ==
                                   std::bit_cast<std::uint64_t>(doc.value().root().to_f64()));
    }
  }
  return 0;
}
