/*
 * Holds a fixed table of genus rows, each with a height in metres and a crown factor, sorted by
 * key, and looks a genus up by binary search. A compile-time check keeps the keys ascending, which
 * the lower_bound search needs. genus_alias maps two alternative words to their table key and is
 * applied before genus_row. genus_row itself does no aliasing or case folding.
 */
#include "trees/genus_table.h"

#include <algorithm>
#include <array>

namespace om::trees {
namespace {

// The count must match the rows: an extra row does not compile, and a missing one leaves an empty
// key at the end that fails the ordering check. Keys compare as bytes, so "acer" precedes
// "acer_campestre" (a prefix sorts first) and '_' sorts below every lower-case letter, keeping
// species rows directly after their genus.
constexpr std::array<GenusRow, 55> kGenusTable = {{
    {"abies", 13.0, 0.3},
    {"acer", 12.0, 0.65},
    {"acer_campestre", 9.0, 0.7},
    {"acer_pseudoplatanus", 13.0, 0.65},
    {"aesculus", 11.0, 0.85},
    {"ailanthus", 14.0, 0.85},
    {"alnus", 12.0, 0.55},
    {"amelanchier", 6.0, 0.85},
    {"betula", 12.0, 0.4},
    {"carpinus", 8.0, 0.45},
    {"catalpa", 10.0, 0.85},
    {"cedrus", 14.0, 0.85},
    {"celtis", 11.0, 0.85},
    {"cercis", 6.0, 0.85},
    {"chamaecyparis", 11.0, 0.3},
    {"corylus", 9.0, 0.5},
    {"crataegus", 6.0, 0.85},
    {"cupressus", 12.0, 0.25},
    {"fagus", 15.0, 0.75},
    {"fraxinus", 13.0, 0.85},
    {"ginkgo", 11.0, 0.55},
    {"gleditsia", 13.0, 0.75},
    {"juglans", 13.0, 0.85},
    {"koelreuteria", 7.0, 0.85},
    {"larix", 18.0, 0.45},
    {"liquidambar", 12.0, 0.55},
    {"liriodendron", 14.0, 0.45},
    {"magnolia", 7.0, 0.85},
    {"malus", 6.0, 0.85},
    {"metasequoia", 18.0, 0.25},
    {"olea", 6.0, 0.95},
    {"ostrya", 8.0, 0.55},
    {"parrotia", 6.0, 0.85},
    {"paulownia", 9.0, 0.95},
    {"phoenix", 11.0, 0.6},
    {"picea", 14.0, 0.35},
    {"pinus", 13.0, 0.55},
    {"platanus", 14.0, 0.85},
    {"populus", 18.0, 0.45},
    {"prunus", 6.0, 0.85},
    {"pyrus", 7.0, 0.55},
    {"quercus", 14.0, 0.95},
    {"quercus_palustris", 16.0, 0.7},
    {"quercus_rubra", 16.0, 0.85},
    {"robinia", 13.0, 0.55},
    {"salix", 16.0, 0.85},
    {"sorbus", 7.0, 0.55},
    {"styphnolobium", 12.0, 0.85},
    {"taxus", 8.0, 0.35},
    {"tetradium", 9.0, 0.85},
    {"thuja", 8.0, 0.35},
    {"tilia", 14.0, 0.65},
    {"ulmus", 13.0, 0.8},
    {"washingtonia", 14.0, 0.25},
    {"zelkova", 12.0, 0.85},
}};

// Strict less-than also rejects duplicate keys.
constexpr bool keys_ascend() {
  for (std::size_t i = 1; i < kGenusTable.size(); ++i) {
    if (!(kGenusTable[i - 1].key < kGenusTable[i].key)) return false;
  }
  return true;
}
static_assert(keys_ascend(), "the genus table is searched by halving: keep its keys in order");

}  // namespace

std::span<const GenusRow> genus_table() { return kGenusTable; }

std::optional<GenusRow> genus_row(std::string_view genus) {
  // Finds the first row whose key is not below the word, e.g. "querc" lands on "quercus".
  const auto it = std::lower_bound(kGenusTable.begin(), kGenusTable.end(), genus,
                                   [](const GenusRow& row, std::string_view k) { return row.key < k; });
  // The equality test turns a near miss into nothing, so "querc", "Quercus" and "quercus_robur"
  // all find no row.
  if (it == kGenusTable.end() || it->key != genus) return std::nullopt;
  return *it;
}

std::string_view genus_alias(std::string_view genus) {
  // Only these two words are rewritten; otherwise the result views the argument and lives only as
  // long as it does.
  if (genus == "sophora" || genus == "styphlonobium") return "styphnolobium";
  return genus;
}

}  // namespace om::trees
