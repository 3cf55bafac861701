// The facade batch request reader on arbitrary text over a two-tile site ("T" and "A"): whatever
// it accepts under the exact policy holds saved records whose keys name their tiles, written back
// exactly from (tile, number), in tile and number order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "site_facade_request/facade_request.h"

namespace {

om::site::SiteState two_tiles() {
  om::site::SiteState s;
  s.assignment.tiles = {{"T", 0, 0, 1, 1, 1, 0, 0, 1, 1}, {"A", 0, 0, 1, 1, 1, 0, 0, 1, 1}};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using om::fuzz::require;
  static const om::site::SiteState site = two_tiles();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = om::json::parse(text);
  if (!doc) return 0;
  auto request = om::facade_request::read_facade_batch_request(doc.value().root(), site);
  if (!request) {
    require(!request.error().empty());
    return 0;
  }
  const auto& r = request.value();
  require(r.policy_version == 1 || r.policy_version == 2);
  require(!r.max_sensors_per_job || r.policy_version == 2);
  if (r.policy_version != 2 || !r.saved) return 0;
  std::uint64_t last_tile = 0;
  std::optional<std::uint64_t> last_number;
  bool first = true;
  for (const auto& record : *r.saved) {
    require(record.tile_index < site.assignment.tile_count());
    const std::string& tile_id = site.assignment.tiles[record.tile_index].tile_id;
    const auto n = om::facade_request::saved_key_number(record.key, tile_id);
    require(n.valid);
    require(record.key == (n.number ? tile_id + "#batch" + std::to_string(*n.number) : tile_id));
    if (!first) require(last_tile < record.tile_index || (last_tile == record.tile_index && last_number <= n.number));
    first = false;
    last_tile = record.tile_index;
    last_number = n.number;
  }
  return 0;
}
