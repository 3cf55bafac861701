// The tiling readers on arbitrary text: polygon verdicts, tile generation under a small limit,
// tile lists and building assignment. The first byte picks the reader and its options. Invariant
// beside "no crash": the self-intersection sweep names the same pair as the double loop.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "tiling/building_assignment.h"
#include "tiling/polygon_verdict.h"
#include "tiling/tile_generation.h"

namespace {

// Only an object whose "coordinates" holds exactly one ring of at least four positions is checked;
// any other shape returns quietly. Both the sweep and the pairwise loop get the same positions,
// and the process aborts if they differ on whether a crossing exists or on its pair i, j.
void check_sweep(std::string_view text) {
  auto doc = om::json::parse(text);
  if (!doc.ok()) return;
  const auto root = doc.value().root();
  if (!root.is_object()) return;
  const auto coords = root.find("coordinates");
  if (!coords || !coords->is_array() || coords->size() != 1) return;
  // With exactly one element, the first is the only ring.
  const auto ring = *coords->elements().begin();
  if (!ring.is_array() || ring.size() < 4) return;
  std::vector<om::tiling::LonLat> positions;
  for (const auto p : ring.elements()) {
    // One short or non-numeric position abandons the whole check; entries past the second are
    // ignored.
    if (!p.is_array() || p.size() < 2) return;
    auto it = p.elements().begin();
    const auto x = *it;
    ++it;
    if (!x.is_number() || !(*it).is_number()) return;
    positions.push_back({x.to_f64(), (*it).to_f64()});
  }
  const auto a = om::tiling::ring_self_intersection(positions);
  const auto b = om::tiling::ring_self_intersection_pairwise(positions);
  if (a.has_value() != b.has_value() || (a && (a->i != b->i || a->j != b->j))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Bits of mode: mode % 3 picks the reader, bit 3 asks for "solar", bits 4 to 6 give the
  // generation limit, and bit 4 is the assignment flag.
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 3) {
    case 0: {
      (void)om::tiling::validate_polygon(text);
      check_sweep(text);
      break;
    }
    case 1: {
      // Example: mode 88 gives 88 % 3 = 1, bit 3 set so "solar", and a limit of (88 >> 4) % 8 = 5.
      const std::optional<std::string_view> analysis =
          (mode & 8) ? std::optional<std::string_view>("solar") : std::nullopt;
      (void)om::tiling::generate_tiles_for_polygon(text, analysis, (mode >> 4) % 8);
      break;
    }
    default: {
      // Without a NUL the text is read as tile refs. Otherwise "A\0B" assigns buildings "A" to
      // tiles "B".
      const std::size_t cut = text.find('\0');
      if (cut == std::string_view::npos) {
        (void)om::tiling::parse_tile_refs(text);
        break;
      }
      (void)om::tiling::assign_buildings_to_tiles(
          text.substr(0, cut), text.substr(cut + 1),
          (mode & 8) ? std::optional<std::string_view>("solar") : std::nullopt, (mode & 16) != 0);
      break;
    }
  }
  return 0;
}
