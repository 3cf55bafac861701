#pragma once
// Answers a host needs beside the schedule hash, read from the field registry: the year the
// server uses for an energy-balance request, the default terrain alignment, and whether a
// terrain group hash may come from a terrain handle.

#include <cstdint>
#include <optional>
#include <string_view>

namespace om::registry {

// `year` when given; else `now_year`, or the year before when `now_year` is a leap year and the
// hourly series has exactly 8760 rows (such a series cannot be a leap year). Computed in 64 bits
// so the year before the smallest 32-bit year is still a number.
std::int64_t energy_balance_year(std::optional<std::int32_t> year, std::int32_t now_year,
                                 std::uint64_t rows);

// "as-is" for a request on a known model with a terrain-alignment field that carries both a
// terrain and a supplied scene and has not set its alignment; otherwise none (the host leaves
// the request as built).
std::optional<std::string_view> resolve_terrain_alignment(std::string_view model, bool alignment_set,
                                                          bool has_terrain, bool has_scene);

// True for a known model other than the interior ones (energy-balance, daylight-factor), which
// hash every group as a document.
bool terrain_handle_hash_applies(std::string_view model);

// The models whose groups are hashed as plain documents, never by a geometry rule.
bool is_interior_model(std::string_view model);

}  // namespace om::registry
