/*
 * Assigns a site's packed buildings and context entities to tiles given by row and column.
 * assign_site first checks both groups' offsets. An Assigner then runs three steps whose order
 * matters. tile_records builds each tile's context box in site metres, its site-to-tile affine and
 * its core extents. membership finds the buildings and context entities whose plan boxes meet each
 * box, keeping each member's centre in the tile frame. ownership uses those centres to sort
 * members into core, demoted and shrink-band lists. The input groups are then moved into the
 * result, which tile_assignment views one tile at a time.
 */
#include "site/site_assignment.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/error_table.h"
#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "site/plan_box.h"
#include "tiling/tile_lookup.h"

namespace om::site {
namespace {

using K = SiteAssignmentErrorKind;

// Every template is filled from {group, passed text, a, b, c}.
constexpr ErrorRow<K> kRows[] = {
    {K::TileListLengths, "rows, cols and tile_ids must be the same length ({2}, {3}, {4})"},
    {K::CoordinateBytes,
     "{0}: the coordinate buffer must be whole little-endian f64 values, got {2} bytes"},
    {K::OffsetCount, "{0}: offsets must have one more entry than ids ({2} ids, {3} offsets)"},
    {K::OffsetBounds, "{0}: offsets must run from 0 to the buffer length {2}"},
    {K::OffsetOrder, "{0}: offsets must not decrease"},
    {K::RepeatedCell, "{1}"},
    {K::Frame, "{1}"},
    {K::TileIndex, "tile index {2} is outside the {3} tiles"},
    {K::CoordinateCount, "a tile's coordinate buffer exceeds 2^32 f64 values"},
};

using Cell = std::pair<std::uint64_t, std::uint64_t>;

using terrain::PlanBox;

// Sends context entities with NaN or infinite bounds to the undecidable list.
bool finite_box(const PlanBox& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.max_x) && std::isfinite(b.min_y) &&
         std::isfinite(b.max_y);
}

// Boxes that only touch do not meet; NaN meets nothing.
bool meets(const SiteTile& t, const PlanBox& b) {
  // Example: a tile spanning x 125..275 and a box spanning 275..300 fail the x test.
  return t.x_hi > b.min_x && b.max_x > t.x_lo && t.y_hi > b.min_y && b.max_y > t.y_lo;
}

// Longitude need only be finite; latitude must lie in [-90, 90], and a NaN latitude fails both
// comparisons.
bool valid_origin(double lon, double lat) {
  return std::isfinite(lon) && lat >= -90.0 && lat <= 90.0;
}

// A member's plan-box centre in its tile's frame, kept parallel to that tile's member list.
struct Centre {
  double x;
  double y;
};

// Steps of assign_site after the offsets checks; `tiles` has no repeated cell.
class Assigner {
 public:
  // margin_ is half the extra width of the context square over the inference square; for example,
  // context 150 m and inference 100 m give 25 m on each side.
  Assigner(SiteAssignmentInput& in, std::span<const tiling::Tile> tiles)
      : in_(in), tiles_(tiles), margin_((in.context_size_m - in.inference_size_m) * 0.5) {}

  Status<SiteAssignmentError> tile_records(SiteAssignment& out) {
    cells_.reserve(tiles_.size());
    for (const tiling::Tile& t : tiles_) {
      // The cell set refuses a repeated row/column before any record is built, and afterwards
      // answers has() neighbour queries.
      if (!cells_.insert(Cell{t.row, t.col}).second) {
        return fail(SiteAssignmentError::repeated_cell(
            tiling::TileListError::repeated_cell(t.row, t.col)));
      }
    }
    out.tiles.reserve(tiles_.size());
    for (const tiling::Tile& t : tiles_) {
      auto affine = affine_of(t.row, t.col);
      if (!affine.ok()) return fail(SiteAssignmentError::frame(affine.error()));
      const frames::FrameAffine a = affine.value();
      SiteTile rec{};
      rec.tile_id = t.tile_id;
      // x bounds come from the column and y bounds from the row, both in site metres.
      const auto [x_lo, x_hi] = context_span(t.col);
      const auto [y_lo, y_hi] = context_span(t.row);
      rec.x_lo = x_lo;
      rec.x_hi = x_hi;
      rec.y_lo = y_lo;
      rec.y_hi = y_hi;
      rec.scale = a.scale;
      rec.dx = a.dx;
      rec.dy = a.dy;
      const double inference = in_.inference_size_m;
      // Along x, a tile with a neighbour at col+1 has its core width scaled by the affine scale;
      // otherwise it is the plain inference size.
      rec.core_x_m = has(t.row, t.col, 0, 1) ? inference * a.scale : inference;
      rec.core_y_m = inference;
      // Along y, with a tile at row+1 the core height is the difference of the two tiles' dy
      // offsets; the neighbour's affine can fail just as this tile's can.
      if (has(t.row, t.col, 1, 0)) {
        auto north = affine_of(t.row + 1, t.col);
        if (!north.ok()) return fail(SiteAssignmentError::frame(north.error()));
        rec.core_y_m = a.dy - north.value().dy;
      }
      out.tiles.push_back(std::move(rec));
    }
    return Ok{};
  }

  // Buildings first: a context entity named like a member building is passed over.
  void membership(SiteAssignment& out) {
    const std::size_t n_tiles = tiles_.size();
    std::vector<tiling::GridCell> cells;
    cells.reserve(n_tiles);
    for (const tiling::Tile& t : tiles_) cells.push_back({t.row, t.col});
    const tiling::TileLookup lookup(cells, in_.inference_size_m, in_.step_m, margin_);
    centres_.assign(n_tiles, {});
    out.members.assign(n_tiles, {});
    out.solids_bbox.assign(n_tiles, std::nullopt);
    const PackedGroup& group = in_.buildings;
    is_member_.assign(group.ids.size(), 0);
    std::vector<std::uint64_t> candidates;
    // Buildings with no plan box are skipped and belong to no tile. The lookup's candidates are
    // only a prefilter, and meets confirms each one.
    for (std::size_t b = 0; b < group.ids.size(); ++b) {
      const std::optional<PlanBox> found = entity_plan_box(group.range(b));
      if (!found) continue;
      const PlanBox& box = *found;
      lookup.tiles_meeting(box.min_x, box.max_x, box.min_y, box.max_y, candidates);
      for (const std::uint64_t t : candidates) {
        const SiteTile& tile = out.tiles[t];
        if (!meets(tile, box)) continue;
        is_member_[b] = 1;
        out.members[t].push_back(b);
        // Maps the box into the tile frame: x edges are scaled and shifted by dx, y edges only
        // shifted by dy. For example, x 10..20 with scale 2 and dx −5 gives edges 15 and 35, so
        // centre 25.
        const double cx = ((box.min_x * tile.scale + tile.dx) + (box.max_x * tile.scale + tile.dx)) * 0.5;
        const double cy = ((box.min_y + tile.dy) + (box.max_y + tile.dy)) * 0.5;
        centres_[t].push_back({cx, cy});
        // solids_bbox gathers the raw site-frame boxes of all the tile's members.
        widen(out.solids_bbox[t], box);
      }
    }
    // Must follow the member loop, because context skips any entity named like a building that is
    // a member of some tile.
    context(out, lookup);
  }

  void ownership(SiteAssignment& out) {
    const std::size_t n_tiles = tiles_.size();
    out.core.assign(n_tiles, {});
    out.shrink_band.assign(n_tiles, {});
    out.demoted.assign(n_tiles, {});
    const std::size_t n_buildings = in_.buildings.ids.size();
    std::vector<std::uint8_t> owned(n_buildings, 0);
    std::vector<std::uint8_t> shrunk(n_buildings, 0);
    const double inference = in_.inference_size_m;
    for (std::size_t t = 0; t < n_tiles; ++t) {
      const SiteTile& tile = out.tiles[t];
      const EntityList& members = out.members[t];
      for (std::size_t k = 0; k < members.size(); ++k) {
        const std::uint64_t b = members[k];
        const Centre c = centres_[t][k];
        if (!(c.x >= 0.0)) continue;  // negative or NaN: a plain member
        // Core means y in [0, core_y_m) and x below core_x_m. The first tile in list order whose
        // core holds a building owns it; later tiles whose core also holds it record it as
        // demoted.
        if (c.y >= 0.0 && c.y < tile.core_y_m && c.x < tile.core_x_m) {
          if (owned[b]) {
            out.demoted[t].push_back(b);
          } else {
            owned[b] = 1;
            out.core[t].push_back(b);
          }
        } else if (c.y >= 0.0 && c.x < inference && c.y < inference) {
          out.shrink_band[t].push_back(b);
          shrunk[b] = 1;
        }
      }
    }
    // Buildings in some shrink band but in no tile's core, listed by id.
    for (std::size_t b = 0; b < n_buildings; ++b) {
      if (shrunk[b] && !owned[b]) out.unowned.push_back(in_.buildings.ids[b]);
    }
  }

 private:
  void context(SiteAssignment& out, const tiling::TileLookup& lookup) {
    const std::size_t n_tiles = tiles_.size();
    out.context.assign(n_tiles, {});
    flat_table::Set<std::string_view> member_ids;
    for (std::size_t b = 0; b < is_member_.size(); ++b) {
      if (is_member_[b]) member_ids.insert(in_.buildings.ids[b]);
    }
    const PackedGroup& group = in_.context_geometry;
    std::vector<std::uint64_t> candidates;
    for (std::size_t e = 0; e < group.ids.size(); ++e) {
      if (member_ids.contains(group.ids[e])) continue;
      const std::optional<PlanBox> found = entity_plan_box(group.range(e));
      // An entity whose box cannot be read or is not finite cannot be placed, so it is listed as
      // undecidable and added to every tile's context.
      if (!found || !finite_box(*found)) {
        out.undecidable.push_back(e);
        for (EntityList& list : out.context) list.push_back(e);
        continue;
      }
      const PlanBox& box = *found;
      lookup.tiles_meeting(box.min_x, box.max_x, box.min_y, box.max_y, candidates);
      for (const std::uint64_t t : candidates) {
        if (meets(out.tiles[t], box)) out.context[t].push_back(e);
      }
    }
  }

  // The first member sets the box; each later one can only widen it.
  static void widen(std::optional<PlanBounds>& bbox, const PlanBox& box) {
    // PlanBounds holds [min_x, min_y, max_x, max_y].
    if (!bbox) {
      bbox = PlanBounds{box.min_x, box.min_y, box.max_x, box.max_y};
      return;
    }
    PlanBounds& b = *bbox;
    if (box.min_x < b[0]) b[0] = box.min_x;
    if (box.min_y < b[1]) b[1] = box.min_y;
    if (box.max_x > b[2]) b[2] = box.max_x;
    if (box.max_y > b[3]) b[3] = box.max_y;
  }

  Result<frames::FrameAffine, ReanchorError> affine_of(std::uint64_t row, std::uint64_t col) const {
    return site_to_tile_affine(in_.site_lon, in_.site_lat, row, col, in_.inference_size_m,
                               in_.step_m);
  }

  // The context box along one axis: the inference square's start s, widened by the half margin.
  std::pair<double, double> context_span(std::uint64_t index) const {
    // Example: index 2, step 80, inference 100, margin 25 give s = 2.5·80 − 50 = 150, so the span
    // is 125..275. site_to_tile_affine takes its origin from the same s.
    const double a = static_cast<double>(index) + 0.5;
    const double s = a * in_.step_m - in_.inference_size_m * 0.5;
    return {s - margin_, (in_.inference_size_m + s) + margin_};
  }

  bool has(std::uint64_t row, std::uint64_t col, std::uint64_t d_row, std::uint64_t d_col) const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Returns false rather than stepping past the largest index, which would wrap to 0.
    if ((d_row && row == kMax) || (d_col && col == kMax)) return false;
    return cells_.contains(Cell{row + d_row, col + d_col});
  }

  SiteAssignmentInput& in_;
  std::span<const tiling::Tile> tiles_;
  double margin_;
  flat_table::Set<Cell> cells_;
  std::vector<std::vector<Centre>> centres_;  // per tile, beside `members`
  std::vector<std::uint8_t> is_member_;       // per building: a member of some tile
};

}  // namespace

std::string SiteAssignmentError::message() const {
  // Fills the kind's template with group as {0}, passed text as {1} and the numbers a, b, c as {2}
  // to {4}.
  return format_message(row_text<kRows>(kind_), {group_, std::string_view(passed_), a_, b_, c_});
}

Status<SiteAssignmentError> check_tile_list_lengths(std::size_t rows, std::size_t cols,
                                                    std::size_t tile_ids) {
  // All three counts must match; the message reports them in the order rows, cols, tile_ids.
  if (rows != cols || cols != tile_ids) {
    return fail(SiteAssignmentError::tile_list_lengths(rows, cols, tile_ids));
  }
  return Ok{};
}

Result<PackedGroup, SiteAssignmentError> decode_packed_coordinates(
    std::string_view group, std::vector<std::string> ids, std::span<const std::uint8_t> bytes,
    std::span<const std::uint32_t> offsets) {
  // For example, 20 bytes are refused and 24 give three values. Offsets are copied as given;
  // check_packed_offsets validates them later.
  if (bytes.size() % sizeof(double) != 0) {
    return fail(SiteAssignmentError::coordinate_bytes(group, bytes.size()));
  }
  // The bytes are copied as they are, so a big-endian build fails to compile rather than misread
  // values.
  static_assert(std::endian::native == std::endian::little, "coordinates are read in place");
  PackedGroup packed;
  packed.ids = std::move(ids);
  packed.coordinates.resize(bytes.size() / sizeof(double));
  if (!bytes.empty()) std::memcpy(packed.coordinates.data(), bytes.data(), bytes.size());
  packed.offsets.assign(offsets.begin(), offsets.end());
  return packed;
}

Status<SiteAssignmentError> check_packed_offsets(std::string_view group, const PackedGroup& packed) {
  const auto& offsets = packed.offsets;
  // Checking the count first also guarantees offsets is non-empty before front() and back().
  if (offsets.size() != packed.ids.size() + 1) {
    return fail(SiteAssignmentError::offset_count(group, packed.ids.size(), offsets.size()));
  }
  // For example, two ids over 6 coordinates need offsets like {0, 4, 6}.
  if (offsets.front() != 0 || offsets.back() != packed.coordinates.size()) {
    return fail(SiteAssignmentError::offset_bounds(group, packed.coordinates.size()));
  }
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) return fail(SiteAssignmentError::offset_order(group));
  }
  return Ok{};
}

Result<frames::FrameAffine, ReanchorError> site_to_tile_affine(double site_lon, double site_lat,
                                                               std::uint64_t row,
                                                               std::uint64_t col,
                                                               double inference_size_m,
                                                               double step_m) {
  if (!valid_origin(site_lon, site_lat)) {
    return fail(ReanchorError::invalid_origin(site_lon, site_lat));
  }
  const frames::LocalFrame site = frames::LocalFrame::at(site_lon, site_lat);
  // On each axis, the tile's inference square starts at step·(index+0.5) − inference/2 site
  // metres. That point is unprojected, and the affine maps the site frame to a frame anchored
  // there.
  const double ox = step_m * (static_cast<double>(col) + 0.5) - inference_size_m * 0.5;
  const double oy = step_m * (static_cast<double>(row) + 0.5) - inference_size_m * 0.5;
  const frames::LonLat origin = site.unproject(ox, oy);
  return frames::frame_affine(site_lon, site_lat, origin.lon, origin.lat);
}

Result<SiteAssignment, SiteAssignmentError> assign_site(SiteAssignmentInput input,
                                                        std::span<const tiling::Tile> tiles) {
  // Both groups are checked before any tile work starts.
  if (auto s = check_packed_offsets(kBuildingsGroup, input.buildings); !s.ok()) {
    return fail(std::move(s).error());
  }
  if (auto s = check_packed_offsets(kContextGroup, input.context_geometry); !s.ok()) {
    return fail(std::move(s).error());
  }
  SiteAssignment out;
  Assigner assigner(input, tiles);
  // tile_records must succeed first: membership reads out.tiles, and ownership reads the centres
  // membership recorded.
  if (auto s = assigner.tile_records(out); !s.ok()) return fail(std::move(s).error());
  assigner.membership(out);
  assigner.ownership(out);
  // input was taken by value, so its groups are moved into the result rather than copied.
  out.buildings = std::move(input.buildings);
  out.context_geometry = std::move(input.context_geometry);
  out.site_lon = input.site_lon;
  out.site_lat = input.site_lat;
  return out;
}

Result<TileAssignment, SiteAssignmentError> tile_assignment(const SiteAssignment& assignment,
                                                            std::uint64_t tile) {
  if (tile >= assignment.tile_count()) {
    return fail(SiteAssignmentError::tile_index(tile, assignment.tile_count()));
  }
  const auto& ids = assignment.buildings.ids;
  // The bbox pointer refers into assignment, which must outlive the returned TileAssignment.
  return TileAssignment{
      assignment.tiles[tile].tile_id,
      &assignment.solids_bbox[tile],
      IdList(assignment.members[tile], ids),
      IdList(assignment.core[tile], ids),
      IdList(assignment.shrink_band[tile], ids),
      IdList(assignment.demoted[tile], ids),
      IdList(assignment.context[tile], assignment.context_geometry.ids),
  };
}

}  // namespace om::site
