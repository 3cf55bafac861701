/*
 * Reads a JSON object of buildings into coordinate and index lists, each with an x-y footprint
 * box. It then cuts them in document order into fixed-size batches of member positions and writes
 * a manifest of keys. In halo mode each batch also gets the positions of every building whose box
 * overlaps the batch's combined box widened by the radius. The buildings borrow their keys from
 * the parsed document, so the document must outlive them.
 */
#include "surface_batch/building_batches.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/json_numbers.h"
#include "json/json_record.h"
#include "json/string_escape.h"
#include "surface_batch/batch_texts.h"
#include "wire/wire_index.h"

namespace om::surface_batch {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The box arithmetic ignores a NaN operand: fmin and fmax return the other one.
void grow(std::array<double, 2>& lo, std::array<double, 2>& hi, double x, double y) {
  lo[0] = std::fmin(lo[0], x);
  lo[1] = std::fmin(lo[1], y);
  hi[0] = std::fmax(hi[0], x);
  hi[1] = std::fmax(hi[1], y);
}

// Refusals come in this order: coordinates absent or not an array; coordinates not all numbers;
// indices of the wrong type, unreadable or not in whole triangles (7 values report a = 7); then
// coordinates empty or not in x, y, z triples. A null or absent indices field leaves the list
// empty.
Result<BatchBuilding, TilePayloadError> read_building(std::string_view key, json::Value value) {
  const std::optional<json::Value> coordinates = value.is_object() ? value.find("coordinates") : std::nullopt;
  if (!coordinates || !coordinates->is_array()) {
    return fail(TilePayloadError::building_coordinates_missing(key));
  }
  BatchBuilding b;
  b.key = key;
  auto numbers = json::json_numbers_to_f64(*coordinates);
  if (!numbers) return fail(TilePayloadError::building_coordinates_invalid(key));
  b.coordinates = std::move(*numbers);
  if (const auto indices = value.find("indices"); indices && !indices->is_null()) {
    if (!indices->is_array()) return fail(TilePayloadError::building(key, batch_text(BatchText::IndicesNotArray)));
    auto read = wire::indices_from_json(*indices);
    if (!read) return fail(TilePayloadError::building(key, read.error().message()));
    b.indices = std::move(read).value();
    if (b.indices.size() % 3 != 0) {
      return fail(TilePayloadError::building(key, batch_text(BatchText::IndicesRemainder, {.a = b.indices.size()})));
    }
  }
  if (b.coordinates.empty() || b.coordinates.size() % 3 != 0) {
    return fail(TilePayloadError::building_coordinates_invalid(key));
  }
  // The box starts empty (+inf .. -inf) and grows by each vertex's x and y, skipping z. Example:
  // vertices (0, 0, 5) and (2, -1, 5) give min (0, -1) and max (2, 0).
  b.min = {kInf, kInf};
  b.max = {-kInf, -kInf};
  for (std::size_t i = 0; i < b.coordinates.size(); i += 3) grow(b.min, b.max, b.coordinates[i], b.coordinates[i + 1]);
  return b;
}

void write_keys(std::string& out, std::span<const BatchBuilding> buildings, std::span<const std::uint32_t> list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    json::append_json_string(out, buildings[list[i]].key);
  }
  out.push_back(']');
}

}  // namespace

std::vector<BuildingBatch> plan_building_batches(std::span<const BatchBuilding> buildings, std::uint64_t batch_size,
                                                 std::optional<double> halo_radius_m) {
  // A size of 0 would never advance `start`, so it is raised to 1. The reserve is the ceiling of n
  // / size: 5 buildings at size 2 give 3 batches, {0,1}, {2,3} and {4}.
  const std::uint64_t size = batch_size == 0 ? 1 : batch_size;
  const std::uint64_t n = buildings.size();
  std::vector<BuildingBatch> batches;
  batches.reserve(static_cast<std::size_t>(n / size + (n % size != 0)));
  // `size` may be near 2^64: every end is the smaller of the two without an overflowing sum.
  for (std::uint64_t start = 0; start < n;) {
    const std::uint64_t end = size >= n - start ? n : start + size;
    BuildingBatch& batch = batches.emplace_back();
    batch.members.reserve(static_cast<std::size_t>(end - start));
    for (std::uint64_t i = start; i < end; ++i) batch.members.push_back(static_cast<std::uint32_t>(i));
    start = end;
  }
  if (!halo_radius_m) return batches;
  const double r = *halo_radius_m;
  for (BuildingBatch& batch : batches) {
    // The batch box is the union of its members' boxes; an empty member box leaves it unchanged,
    // since its bounds are infinite in the losing direction.
    std::array<double, 2> lo{kInf, kInf}, hi{-kInf, -kInf};
    for (const std::uint32_t m : batch.members) {
      lo[0] = std::fmin(lo[0], buildings[m].min[0]);
      lo[1] = std::fmin(lo[1], buildings[m].min[1]);
      hi[0] = std::fmax(hi[0], buildings[m].max[0]);
      hi[1] = std::fmax(hi[1], buildings[m].max[1]);
    }
    const double x_hi = hi[0] + r, x_lo = lo[0] - r, y_hi = hi[1] + r, y_lo = lo[1] - r;
    std::vector<std::uint32_t>& occluders = batch.occluders.emplace();
    for (std::size_t j = 0; j < buildings.size(); ++j) {
      const BatchBuilding& b = buildings[j];
      // This is a closed-interval overlap with the widened box, so a box that only touches its
      // edge counts. Every building is tested, members and other batches' buildings alike, and the
      // indices come out ascending. A NaN radius makes every comparison false and leaves the set
      // empty.
      if (b.min[0] <= x_hi && x_lo <= b.max[0] && b.min[1] <= y_hi && y_lo <= b.max[1]) {
        occluders.push_back(static_cast<std::uint32_t>(j));
      }
    }
  }
  return batches;
}

// In halo mode plan_building_batches gives every batch an occluder set, so the identity list only
// serves batches planned without a radius.
std::vector<std::uint32_t> batch_indices_or_identity(const BuildingBatch& batch, std::size_t building_count) {
  if (batch.occluders) return *batch.occluders;
  std::vector<std::uint32_t> all(building_count);
  for (std::size_t i = 0; i < building_count; ++i) all[i] = static_cast<std::uint32_t>(i);
  return all;
}

Result<std::vector<BatchBuilding>, TilePayloadError> read_batch_buildings(json::Value object) {
  std::vector<BatchBuilding> buildings;
  buildings.reserve(object.size());
  for (const json::Member m : object.members()) {
    auto b = read_building(m.key, m.value);
    if (!b) return fail(std::move(b).error());
    buildings.push_back(std::move(b).value());
  }
  return buildings;
}

Result<std::string, TilePayloadError> batch_buildings(std::string_view buildings_json, std::uint64_t batch_size,
                                                      std::optional<double> halo_radius_m) {
  // `document` owns the text that the buildings' keys point into, so it stays alive until the
  // manifest is written.
  auto document = json::read_typed<json::OwnedObject>(buildings_json);
  if (!document) return fail(TilePayloadError::message_text(document.error().message()));
  auto buildings = read_batch_buildings(document.value().value());
  if (!buildings) return fail(std::move(buildings).error());
  const std::vector<BatchBuilding>& all = buildings.value();
  const std::vector<BuildingBatch> batches = plan_building_batches(all, batch_size, halo_radius_m);
  // Example: buildings "a" and "b" with size 1 and no radius give
  // {"batches":[["a"],["b"]],"occluder_sets":null}. In halo mode occluder_sets holds one key list
  // per batch, in the same order.
  std::string out = "{\"batches\":[";
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b) out.push_back(',');
    write_keys(out, all, batches[b].members);
  }
  out += "],\"occluder_sets\":";
  if (!halo_radius_m) {
    out += "null}";
    return out;
  }
  out.push_back('[');
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b) out.push_back(',');
    write_keys(out, all, batch_indices_or_identity(batches[b], all.size()));
  }
  out += "]}";
  return out;
}

}  // namespace om::surface_batch
