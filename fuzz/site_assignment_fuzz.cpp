// The site assignment on arbitrary packed buildings, context and tile lists: it refuses or
// builds an assignment whose lists keep their invariants, and every tile's answers (document and
// coordinates) can be written.
//
// Input: [tile count][one byte per tile: row in bits 4-5, col in bits 0-1][origin and size pick]
// [building id count][context id count], then u16 offsets for both groups (one more than ids
// each), then the rest split in two as the coordinate bytes of buildings and context.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "site/site_assignment.h"
#include "site/tile_membership.h"

namespace {

using om::fuzz::require;

struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::uint8_t byte() { return at < data.size() ? data[at++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
};

std::vector<std::string> ids(std::size_t n, char prefix) {
  std::vector<std::string> out;
  // Repeated ids on purpose: buildings and context share some.
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(1, prefix).append(std::to_string(i % 5)));
  return out;
}

bool subset(const std::vector<std::uint64_t>& part, const std::vector<std::uint64_t>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{{data, size}};
  std::vector<om::tiling::Tile> tiles;
  const std::size_t n_tiles = in.byte() % 9;
  for (std::size_t t = 0; t < n_tiles; ++t) {
    const std::uint8_t cell = in.byte();
    tiles.push_back({static_cast<std::uint64_t>((cell >> 4) & 3), static_cast<std::uint64_t>(cell & 3),
                     "t" + std::to_string(t)});
  }
  const std::uint8_t pick = in.byte();
  constexpr double kLats[] = {50.0, -60.0, 0.0, 89.999, 90.0, std::numeric_limits<double>::quiet_NaN()};
  om::site::SiteAssignmentInput input;
  input.site_lon = 8.0;
  input.site_lat = kLats[pick % 6];
  input.inference_size_m = 512.0;
  input.context_size_m = (pick & 0x40) ? 1024.0 : 768.0;
  input.step_m = (pick & 0x80) ? 256.0 : 512.0;
  const std::size_t n_b = in.byte() % 16, n_c = in.byte() % 16;
  std::vector<std::uint32_t> b_off(n_b + 1), c_off(n_c + 1);
  for (auto& o : b_off) o = in.u16() % 64;
  for (auto& o : c_off) o = in.u16() % 64;
  const auto rest = in.data.subspan(std::min(in.at, in.data.size()));
  const std::size_t half = rest.size() / 2;
  // Offsets that fit their buffer most of the time: the last one is the value count.
  const auto b_bytes = rest.first(half / 8 * 8), c_bytes = rest.subspan(half, (rest.size() - half) / 8 * 8);
  if (!(pick & 0x20)) {
    std::sort(b_off.begin(), b_off.end());
    std::sort(c_off.begin(), c_off.end());
    b_off.front() = c_off.front() = 0;
    b_off.back() = static_cast<std::uint32_t>(b_bytes.size() / 8);
    c_off.back() = static_cast<std::uint32_t>(c_bytes.size() / 8);
  }
  auto buildings = om::site::decode_packed_coordinates("buildings", ids(n_b, 'b'), b_bytes, b_off);
  auto context = om::site::decode_packed_coordinates("context_geometry", ids(n_c, 'b'), c_bytes, c_off);
  require(buildings.ok() && context.ok());
  input.buildings = std::move(buildings).value();
  input.context_geometry = std::move(context).value();

  auto assigned = om::site::assign_site(std::move(input), tiles);
  if (!assigned.ok()) {
    require(!assigned.error().message().empty());
    return 0;
  }
  const om::site::SiteAssignment& a = assigned.value();
  require(a.tile_count() == tiles.size() && a.members.size() == tiles.size() &&
          a.core.size() == tiles.size() && a.context.size() == tiles.size());
  std::set<std::uint64_t> owned;
  for (std::size_t t = 0; t < a.tile_count(); ++t) {
    require(std::is_sorted(a.members[t].begin(), a.members[t].end()));
    require(subset(a.core[t], a.members[t]) && subset(a.shrink_band[t], a.members[t]) &&
            subset(a.demoted[t], a.members[t]));
    require(subset(a.undecidable, a.context[t]));
    for (const std::uint64_t b : a.core[t]) require(owned.insert(b).second);
    require(om::json::parse(om::site::tile_ids_document(a, t).value()).ok());
    const auto coords = om::site::tile_coordinates(a, t);
    require(coords.ok() && coords.value().offsets.size() == a.members[t].size() + 1 &&
            coords.value().offsets.back() == coords.value().coordinates.size());
  }
  require(om::json::parse(om::site::all_tile_ids_document(a)).ok());
  require(!om::site::tile_assignment(a, a.tile_count()).ok());
  return 0;
}
