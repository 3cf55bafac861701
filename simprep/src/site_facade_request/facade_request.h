#pragma once
// The facade batch request: a small policy document (legacy estimate batching or exact
// retained-sensor batching) and the batch records the host saved from an earlier run, read into
// the planner's `FacadeBatchPolicy` and `SavedFacadeBatch`; then the plan keyed and written as
// the JSON answer. Every refusal is a text of `facade_request_texts.h` or passed on unchanged
// (the surface words', the planner's).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_geometry/geometry_groups.h"
#include "core/result.h"
#include "json/json_document.h"
#include "site/site_state.h"
#include "surface_batch/facade_batches.h"

namespace om::facade_request {

// The exact policy's sensor ceiling when the request names none: one surface job's most.
inline constexpr std::uint64_t kDefaultMaxSensors = MAX_SENSORS_PER_JOB;
inline constexpr std::uint64_t kDefaultWorkBudget = 67108864;
inline constexpr double kDefaultGridSize = 2.0;
inline constexpr double kDefaultOffset = 0.1;
inline constexpr double kDefaultMinCoverage = 0.05;

// A request as read. Saved records borrow their texts from the parsed document.
struct FacadeBatchRequest {
  std::uint64_t policy_version = 0;
  surface_batch::FacadeBatchPolicy policy;
  std::optional<std::vector<surface_batch::SavedFacadeBatch>> saved;  // none: absent or null
  std::optional<double> max_sensors_per_job;
};

// One key read with its refusal: a required number; a number, unsigned integer or boolean with
// a default for absence (a present null is refused).
Result<double, std::string> read_required_number(json::Value object, std::string_view key);
Result<double, std::string> read_number_option(json::Value object, std::string_view key,
                                               double fallback);
Result<std::uint64_t, std::string> read_unsigned_option(json::Value object, std::string_view key,
                                                        std::uint64_t fallback);
Result<bool, std::string> read_bool_option(json::Value object, std::string_view key, bool fallback);

// The elements of "saved", each checked in the order object, active_ids, tile_index, key,
// sensor_count (optional only under policy 1).
Result<std::vector<surface_batch::SavedFacadeBatch>, std::string> read_saved_facade_batches(
    json::Value saved, std::uint64_t policy_version);

// The batch number a saved exact key gives for a tile: none for the bare identifier, the number
// after "#batch" (plain decimal, no sign, no leading zero but "0", at most 2^64 - 1); false when
// the key is neither.
struct SavedKeyNumber {
  bool valid = false;
  std::optional<std::uint64_t> number;
};
SavedKeyNumber saved_key_number(std::string_view key, std::string_view tile_id);

// The request read from its root value, in the order of its refusals; the site checks and
// orders the saved records of the exact policy.
Result<FacadeBatchRequest, std::string> read_facade_batch_request(json::Value root,
                                                                  const site::SiteState& site);

// The planner's entries keyed: a saved key kept, a tile's only batch under the tile identifier,
// several as "{tile}#batch{n}"; or the refusal of an entry's tile outside the site.
Result<std::vector<std::string>, std::string> key_facade_batches(
    const site::SiteState& site, const surface_batch::FacadeBatchPlan& plan);

// The keyed entries written as the compact JSON answer.
std::string write_facade_batches(const surface_batch::FacadeBatchPlan& plan,
                                 const std::vector<std::string>& keys);

// The whole call after argument conversion: parse, read, plan, collect the allocator, key and
// write. Touches no host object.
Result<std::string, std::string> site_facade_batches(const site::SiteState& site,
                                                     std::uint64_t start, std::uint64_t end,
                                                     std::string_view request_json);

}  // namespace om::facade_request
