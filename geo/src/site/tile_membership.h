#pragma once
// A tile's answers read straight out of the site assignment: its membership and ownership as a
// JSON document, and its members' coordinates moved into the tile's own frame. Nothing is decided
// or cached here.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "site/site_assignment.h"
#include "site/site_state.h"

namespace om::site {

// {"tile_id":…,"members":[…],"core":[…],"shrink_band":[…],"demoted":[…],"context":[…],
// "solids_bbox":null|[min_x,min_y,max_x,max_y]} as compact JSON, floats in the canonical layout
// (512.0), a non-finite bound as null.
Result<std::string, SiteAssignmentError> tile_ids_document(const SiteAssignment& assignment,
                                                           std::uint64_t tile);
void append_tile_ids_document(const SiteAssignment& assignment, std::uint64_t tile,
                              std::string& out);  // tile below the tile count

// Every tile's document in tile order, as one JSON array ("[]" without tiles).
std::string all_tile_ids_document(const SiteAssignment& assignment);

// A tile's member vertices in its frame (x, y, z f64 per vertex, members in list order) and the
// running count of values after each member, starting at 0.
struct TileCoordinates {
  std::vector<double> coordinates;
  std::vector<std::uint32_t> offsets;
};

// The affine applied term by term, each term skipped where it is exactly an identity, so a
// negative zero survives a zero offset and an identity tile returns its coordinates bit for bit.
// Refuses a tile index out of range, then a tile of more than 2^32 - 1 values (before writing).
Result<TileCoordinates, SiteAssignmentError> tile_coordinates(const SiteAssignment& assignment,
                                                              std::uint64_t tile);

}  // namespace om::site
