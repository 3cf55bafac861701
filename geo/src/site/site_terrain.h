#pragma once
// One site terrain document read once for any number of sites: parsed, checked (the first
// unreadable mesh's text is kept, to refuse the sites built with it), prepared for slicing and
// hashed as a ground-geometry group. Its one-entry slicing cache lets sites over equal tiles
// share one slicing.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "site/site_state.h"

namespace om::site {

// Refuses only a text that is not JSON ("ground_geometry: {reader message}") or a value that is
// not an object ("ground_geometry must be a JSON object"). Touches no host object.
Result<std::shared_ptr<SiteTerrainData>, std::string> read_site_terrain(std::string_view document);

// Field by field: tiles by row, col and id bytes; sizes and scales by numeric equality (a NaN
// never equals); solids both absent or four equal bounds; margins both absent or equal.
bool slice_keys_equal(const TerrainSliceKey& a, const TerrainSliceKey& b);

// The handle's slicing for `key`: its kept read refusal, or under its lock the cached slicing
// when the keys are equal, else a new one that replaces the cache (a refused slicing leaves the
// cache as it was). Sites over one handle therefore slice one after the other.
Result<std::shared_ptr<const SiteTileTerrain>, std::string> site_terrain_slicing(SiteTerrainData& terrain,
                                                                                TerrainSliceKey key);

}  // namespace om::site
