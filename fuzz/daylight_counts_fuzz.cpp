// A daylight-factor request counted floor by floor. The raw grid is bounded far below the host's
// limit so each input stays quick; byte 0 picks the hit index's entry budget (bit 0: none, so
// every candidate is scanned by its cell range) and the thread policy (bit 1). A refusal is a
// non-empty text; a count's total is the sum of its floors, every digest is 64 hex digits, and
// the other budget and policy give the same counts and digests.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "hash/sha256.h"
#include "interior_parts/buildings_plan.h"
#include "interior_parts/storeys.h"

using om::fuzz::require;
namespace interior = om::interior;

namespace {

interior::SensorGridOptions bounds(bool no_budget, bool parallel) {
  interior::SensorGridOptions b;
  b.max_raw_points = 20000;
  b.index_entry_budget = no_budget ? 0 : interior::kHitIndexEntryBudget;
  b.policy = parallel ? om::ExecutionPolicy::Parallel : om::ExecutionPolicy::Sequential;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool no_budget = (data[0] & 1) != 0;
  const bool parallel = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto request = interior::read_daylight_request(text);
  if (!request) {
    require(!request.error().message.empty());
    return 0;
  }
  const om::json::Value root = request.value().root();
  auto counts = interior::count_floor_sensors(root, true, bounds(no_budget, parallel));
  auto other = interior::count_floor_sensors(root, true, bounds(!no_budget, !parallel));
  require(counts.ok() == other.ok());
  if (!counts) {
    require(!counts.error().message.empty());
    require(counts.error().message == other.error().message);
    return 0;
  }
  std::uint64_t total = 0;
  const auto& floors = counts.value().floors;
  require(floors.size() == other.value().floors.size());
  for (std::size_t i = 0; i < floors.size(); ++i) {
    total += floors[i].sensors;
    require(floors[i].sensors_sha256 && om::hash::is_hash_text(*floors[i].sensors_sha256));
    require(floors[i].sensors == other.value().floors[i].sensors);
    require(floors[i].sensors_sha256 == other.value().floors[i].sensors_sha256);
  }
  require(total == counts.value().total);
  require(!interior::write_counts_document(counts.value()).empty());
  return 0;
}
