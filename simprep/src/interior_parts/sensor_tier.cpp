// The tier of a request, its grid options and the counted-floor record.

#include <cstring>

#include "interior_parts/interior_texts.h"
#include "interior_parts/storeys.h"
#include "json/compact_writer.h"

namespace om::interior {

// Decides a request's sensor tier from the selecting key it carries and reads its grid options
// with their warning note. It also tallies a floor's sensor points into a FloorCount, with an
// optional SHA-256. A FloorTally is fed point spans through add and closed once by finish.
// make_floor_count reads the count and then finishes the tally, so the digest covers every span
// added before it. The assertion ensures the byte length hashed per point is exactly three
// binary64 values.
static_assert(sizeof(Point3) == 24, "a point hashes as 24 contiguous bytes");

SensorTier sensor_tier(json::Value request) {
  // The first key present decides, whatever its value.
  if (request.find("sensor-points")) return SensorTier::SensorPoints;
  // So a request with both sensor-points and floors is SensorPoints, and one with none of the four
  // keys is Floor.
  if (request.find("sensor-surfaces")) return SensorTier::SensorSurfaces;
  if (request.find("buildings")) return SensorTier::Buildings;
  if (request.find("floors")) return SensorTier::Floors;
  return SensorTier::Floor;
}

Result<GridOptionsRead, FieldError> read_grid_options(json::Value request, bool hash_sensors) {
  GridOptionsRead read;
  SensorGridOptions& o = read.options;
  if (const std::optional<json::Value> g = request.find("grid-size")) {
    // A non-number, zero or negative grid-size keeps the default and only adds a warning note,
    // while a non-number analysis-height below refuses the whole request.
    if (g->is_number() && g->to_f64() > 0) {
      o.grid_size = g->to_f64();
    } else {
      read.notes.push_back(
          interior_text(InteriorText::GridSizeWarning, json::compact_text(*g), "0.5"));
    }
  }
  if (const std::optional<json::Value> h = request.find("analysis-height")) {
    if (!h->is_number()) {
      return fail(request_error(interior_text(InteriorText::NotNumber, "analysis-height")));
    }
    o.analysis_height = h->to_f64();
  }
  if (const std::optional<json::Value> b = request.find("use_obb")) o.use_obb = json::truthy(*b);
  // Holds no value when the key is absent; when present, the value borrows the request document.
  o.global_transform = request.find("global_transform");
  o.hash_sensors = hash_sensors;
  return read;
}

FloorTally::FloorTally(bool hash_sensors)
    : sha_(hash_sensors ? std::make_unique<hash::Sha256>() : nullptr) {}

void FloorTally::add(std::span<const Point3> points) {
  count_ += points.size();
  if (sha_ && !points.empty()) {
    // Points are three binary64 values in little-endian order already (see plan.cpp).
    sha_->update(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * sizeof(Point3)));
  }
}

std::optional<std::string> FloorTally::finish() {
  if (!sha_) return std::nullopt;
  std::string hex = hash::hex_digest(sha_->finish());
  // Dropping the hasher makes any later finish return no digest.
  sha_.reset();
  return hex;
}

FloorCount make_floor_count(std::string key, std::string selector,
                            const std::optional<std::string>& building, FloorTally tally) {
  FloorCount count;
  count.key = std::move(key);
  count.selector = std::move(selector);
  count.building = building;
  count.sensors = tally.count();
  count.sensors_sha256 = tally.finish();
  return count;
}

FloorCount make_floor_count(std::string key, std::string selector,
                            const std::optional<std::string>& building,
                            std::span<const Point3> points, bool hash_sensors) {
  FloorTally tally(hash_sensors);
  tally.add(points);
  return make_floor_count(std::move(key), std::move(selector), building, std::move(tally));
}

}  // namespace om::interior
