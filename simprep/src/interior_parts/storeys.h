#pragma once
// The counting path of a daylight-factor request: its tier and grid options, the worker's storeys
// of an interior model, the selection of floors by storey index or floor uuid, and the count of
// every selected floor's sensors (grid in interior_parts/grid.h).
//
//   auto request = read_daylight_request(text);                    // buildings_plan.h
//   auto counts = count_floor_sensors(request.value().root(), true);
//
// Everything borrows the request document; a FloorCount owns its texts, never the points.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "core/word_table.h"
#include "hash/sha256.h"
#include "interior_parts/field_error.h"
#include "interior_parts/plan.h"
#include "json/json_document.h"

namespace om::interior {

// How a request names its floors, in declaration order.
enum class SensorTier : std::uint8_t { Floors, Floor, SensorPoints, SensorSurfaces, Buildings };

inline constexpr auto kSensorTiers = make_word_table<SensorTier>(
    "unknown sensor tier '{0}' (expected one of: {2})",
    {{SensorTier::Floors, "floors"},
     {SensorTier::Floor, "floor"},
     {SensorTier::SensorPoints, "sensor-points"},
     {SensorTier::SensorSurfaces, "sensor-surfaces"},
     {SensorTier::Buildings, "buildings"}});

// The raw grid of one floor may hold this many points; more is refused as too fine.
inline constexpr double kMaxRawGridPoints = 100000000.0;
// Entries of a floor's hit index held in cell lists; the widest candidates past it are scanned
// by their cell ranges instead (same candidates, same order).
inline constexpr std::uint64_t kHitIndexEntryBudget = std::uint64_t{1} << 24;

// One record per count, read only once the floors are counted.
struct SensorGridOptions {
  double grid_size = 0.5;
  double analysis_height = 0.8;
  std::optional<json::Value> global_transform;
  bool hash_sensors = false;
  bool use_obb = true;
  // Internal bounds, fixed for the host; tests and the fuzz harness lower them.
  double max_raw_points = kMaxRawGridPoints;
  std::uint64_t index_entry_budget = kHitIndexEntryBudget;
  ExecutionPolicy policy = ExecutionPolicy::Parallel;
};

struct GridOptionsRead {
  SensorGridOptions options;
  std::vector<std::string> notes;  // at most the grid-size warning
};

// One counted floor; the points themselves are never kept.
struct FloorCount {
  std::string key;
  std::string selector;  // the selecting JSON value as compact JSON
  std::optional<std::string> building;
  std::uint64_t sensors = 0;
  std::optional<std::string> sensors_sha256;
};

struct SensorCounts {
  std::vector<FloorCount> floors;
  std::vector<std::string> notes;
  std::uint64_t total = 0;
  SensorTier tier = SensorTier::Floor;
};

SensorTier sensor_tier(json::Value request);
Result<GridOptionsRead, FieldError> read_grid_options(json::Value request, bool hash_sensors);

// A floor's points as they come, in order: their number and, when asked, the SHA-256 over each
// coordinate's binary64 bits, little-endian, 24 bytes a point.
class FloorTally {
 public:
  explicit FloorTally(bool hash_sensors);
  void add(std::span<const Point3> points);
  std::uint64_t count() const { return count_; }
  // The digest as 64 lowercase hex digits; none without hashing. Ends the tally.
  std::optional<std::string> finish();

 private:
  std::uint64_t count_ = 0;
  std::unique_ptr<hash::Sha256> sha_;
};

FloorCount make_floor_count(std::string key, std::string selector,
                            const std::optional<std::string>& building, FloorTally tally);
FloorCount make_floor_count(std::string key, std::string selector,
                            const std::optional<std::string>& building,
                            std::span<const Point3> points, bool hash_sensors);

// ---- storeys and floor selection

// The model's entities as (id, value) in request order, borrowed.
using BarrierMap = std::vector<std::pair<std::string_view, json::Value>>;
// One storey: the ids of its floor barriers, in ascending elevation.
using Storey = std::vector<std::string_view>;

// An object whose `category` is exactly the string "floor".
bool is_floor_barrier(json::Value entity);
Result<std::vector<Storey>, FieldError> read_model_floors(const BarrierMap& barriers);

struct FloorSelector {
  enum class Kind : std::uint8_t { Index, Uuid, None, Invalid };
  Kind kind = Kind::None;
  std::int64_t index = 0;
  std::string uuid;
};

struct FloorEntry {
  FloorSelector selector;
  json::Value value;  // the selector as the request gave it
  std::variant<std::vector<FloorMesh>, FieldError> geometry;
};

std::vector<FloorEntry> select_floors(const BarrierMap& barriers,
                                      std::span<const json::Value> selectors,
                                      const SensorGridOptions& options);
FieldError wrap_floor_error(const FloorEntry& floor, FieldError error);
// The floor's name in results: the index in decimal, the uuid, "None" or "<invalid>".
std::string floor_key(const FloorSelector& selector);

// ---- the count

// One FloorCount per selector in selector order, or the first refusal in selector order.
Result<std::vector<FloorCount>, FieldError> count_selected_floors(
    const BarrierMap& barriers, std::span<const json::Value> selectors,
    const SensorGridOptions& options, const std::optional<std::string>& building);

// Counts every floor of the request's tier. `options_override` lets tests and the fuzz harness
// lower the internal bounds; the request's own options are read as usual.
Result<SensorCounts, FieldError> count_floor_sensors(json::Value request, bool hash_sensors);
Result<SensorCounts, FieldError> count_floor_sensors(
    json::Value request, bool hash_sensors, const SensorGridOptions& bounds);

// The counts document, compact JSON in its fixed member order.
std::string write_counts_document(const SensorCounts& counts);

// The whole host call: reading, the count with digests, the document.
Result<std::string, FieldError> daylight_sensor_counts(std::string_view request_text);

}  // namespace om::interior
