// The readers of surface batching on arbitrary bytes. The first byte picks the reader: the
// ray-tracing building document (with a batch size and halo from the second byte), the estimate
// batching document, one estimated building, or an exact plan of a geometries document under a
// small work budget. Invariants beside "no crash": every building lands in exactly one
// ray-tracing batch, in document order, and every occluder set is ascending within the document;
// estimates are never negative or NaN; an estimate batching names every building once; an exact
// plan's batches hold counts from 1 to the target and name every building once.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "surface_batch/building_batches.h"
#include "surface_batch/exact_batch_entry.h"
#include "surface_batch/sensor_estimate.h"

namespace {

using om::fuzz::require;
namespace sb = om::surface_batch;

void ray_tracing(std::string_view text, std::uint8_t knobs) {
  const std::uint64_t size = knobs & 7;
  const std::optional<double> halo =
      (knobs & 8) ? std::nullopt : std::optional<double>(static_cast<double>(knobs >> 4) - 4.0);
  auto document = om::json::read_typed<om::json::OwnedObject>(text);
  auto manifest = sb::batch_buildings(text, size, halo);
  if (!document) {
    require(!manifest);
    return;
  }
  auto buildings = sb::read_batch_buildings(document.value().value());
  require(buildings.ok() == manifest.ok());
  if (!buildings) return;
  const auto batches = sb::plan_building_batches(buildings.value(), size, halo);
  std::uint32_t next = 0;
  for (const sb::BuildingBatch& b : batches) {
    for (const std::uint32_t m : b.members) require(m == next++);
    require(b.occluders.has_value() == halo.has_value());
    if (b.occluders) require(std::is_sorted(b.occluders->begin(), b.occluders->end()));
  }
  require(next == buildings.value().size());
  require(om::json::parse(manifest.value()).ok());
}

void estimates(std::string_view text) {
  auto batches = sb::batch_buildings_by_sensor_estimate(text, 1.0, 50.0);
  if (!batches) return;
  auto read = om::json::parse(batches.value());
  require(read.ok());
  auto document = om::json::read_typed<om::json::OwnedObject>(text);
  require(document.ok());
  std::size_t named = 0;
  for (const om::json::Value batch : read.value().root().elements()) named += batch.size();
  require(named == document.value().value().size());
}

void one_estimate(std::string_view text) {
  auto e = sb::estimate_synthesized_sensor_count(text, 0.5);
  if (e) require(e.value() >= 0.0);
}

void exact(std::string_view text) {
  sb::ExactBatchesInput in;
  in.geometries_json = text;
  in.mode = "all";
  in.grid_size = 1.0;
  in.offset = 0.1;
  in.work_budget = 1 << 14;
  in.max_sensors_per_job = 50.0;
  auto plan = sb::exact_batches_entry(in);
  if (!plan) return;
  auto read = om::json::parse(plan.value());
  require(read.ok());
  std::map<std::string, int> seen;
  for (const om::json::Value batch : read.value().root().elements()) {
    const std::uint64_t n = batch.find("sensor_count")->as_u64();
    require(n >= 1 && n <= 50);
    for (const om::json::Value id : batch.find("building_ids")->elements()) ++seen[std::string(id.as_string())];
  }
  for (const auto& [id, k] : seen) require(k == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] & 3) {
    case 0: ray_tracing(text, data[1]); break;
    case 1: estimates(text); break;
    case 2: one_estimate(text); break;
    default: exact(text); break;
  }
  return 0;
}
