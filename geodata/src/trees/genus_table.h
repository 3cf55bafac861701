#pragma once
// Default height and crown factor (crown diameter over height) of the common street-tree genera,
// keyed by the lower-cased genus word, and the aliases applied before any lookup.

#include <optional>
#include <span>
#include <string_view>

namespace om::trees {

struct GenusRow {
  std::string_view key;
  double height_m;
  double crown_factor;
};

// The rows in ascending byte order of their keys.
std::span<const GenusRow> genus_table();

// The row of a genus word compared whole, byte for byte.
std::optional<GenusRow> genus_row(std::string_view genus);

// The name a genus word stands for: "sophora" and the misspelling "styphlonobium" are
// "styphnolobium"; every other word stands for itself.
std::string_view genus_alias(std::string_view genus);

}  // namespace om::trees
