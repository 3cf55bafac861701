/*
 * Answers the host's per-request questions from the model registry: the energy-balance year falls
 * back to the current year, stepping back one when a leap year meets an 8760-row series; terrain
 * alignment defaults to "as-is" only for registered models that have that field; interior models
 * are never hashed from a terrain handle.
 */
#include "registry/request_defaults.h"

#include "registry/field_registry.h"

namespace om::registry {
namespace {

// Negative years stay correct, since only remainders of zero are tested, so -4 counts as a leap
// year.
constexpr bool is_gregorian_leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr std::uint64_t kHoursOfCommonYear = 8760;

}  // namespace

std::int64_t energy_balance_year(std::optional<std::int32_t> year, std::int32_t now_year,
                                 std::uint64_t rows) {
  if (year) return *year;
  const std::int64_t now = now_year;
  // Example: now 2024 with 8760 rows gives 2023; with 8784 rows it stays 2024.
  if (is_gregorian_leap_year(now) && rows == kHoursOfCommonYear) return now - 1;
  return now;
}

std::optional<std::string_view> resolve_terrain_alignment(std::string_view model, bool alignment_set,
                                                          bool has_terrain, bool has_scene) {
  const ModelSpec* spec = model_spec(model);
  if (spec == nullptr || spec->field("terrain-alignment") == nullptr) return std::nullopt;
  if (!has_terrain || !has_scene || alignment_set) return std::nullopt;
  return "as-is";
}

bool is_interior_model(std::string_view model) {
  return model == "energy-balance" || model == "daylight-factor";
}

bool terrain_handle_hash_applies(std::string_view model) {
  return model_spec(model) != nullptr && !is_interior_model(model);
}

}  // namespace om::registry
