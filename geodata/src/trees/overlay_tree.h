#pragma once
// One tree of a city's open-data overlay in the one tree shape: id "<prefix>/<source id>", the
// geometry as it came, the overlay's height and crown texts, its species and the source label.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/compact_writer.h"
#include "json/json_document.h"

namespace om::trees {

// The number behind "unknown-" of a tree without a source id, from the compact text of its
// coordinates: a 64-bit FNV-style walk with the multiplier 0x10000193, folded to 31 bits. Two
// id-less trees can share it (about two in 100,000).
constexpr std::uint32_t overlay_id_hash(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : text) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x10000193ULL;
  }
  return static_cast<std::uint32_t>(((h >> 32) ^ h) & 0x7FFFFFFFULL);
}
static_assert(overlay_id_hash("{}") == 282158603);
static_assert(overlay_id_hash("[16.37,48.21]") == 1922476611);

// A height or crown value as the overlay keeps it: always a string or null (null for null,
// false, a number not above zero, a text that reads as a number not above zero or as NaN).
void write_overlay_dimension_text(std::optional<json::Value> value, json::CompactStream& w);

// Writes the tree feature of `feature` (any value) as the next value of `w`.
void normalize_overlay_tree(json::Value feature, std::string_view prefix, std::string_view source,
                            json::CompactStream& w);

}  // namespace om::trees
