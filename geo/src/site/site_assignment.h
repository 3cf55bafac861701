#pragma once
// Deciding, once for the whole grid, which buildings and context entities belong to which tile
// and which tile owns which building. Every later answer of a site reads the `SiteAssignment`
// built here and never decides membership again.
//
// Membership: an entity's plan box meets a tile's context box (strict on all four sides).
// Ownership: a building belongs to the first tile, in list order, whose core box holds the centre
// of its plan box in that tile's own frame. The core box is the nominal box with its east and
// north edges moved onto the neighbours' origins where the tile has such a neighbour; a centre
// between the two boxes lies in the tile's shrink band, and a building some shrink band gave up
// that no core took is `unowned`.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "frames/local_frame.h"
#include "frames/reanchor_error.h"
#include "site/site_state.h"
#include "tiling/tile_refs.h"

namespace om::site {

enum class SiteAssignmentErrorKind : std::uint8_t {
  TileListLengths,
  CoordinateBytes,
  OffsetCount,
  OffsetBounds,
  OffsetOrder,
  RepeatedCell,  // the tile list's own refusal text
  Frame,         // a tile origin's re-anchoring refusal text
  TileIndex,
  CoordinateCount,
  Count,
};

class SiteAssignmentError {
 public:
  static SiteAssignmentError tile_list_lengths(std::size_t rows, std::size_t cols,
                                               std::size_t tile_ids) {
    return {SiteAssignmentErrorKind::TileListLengths, {}, {}, rows, cols, tile_ids};
  }
  // `group` is "buildings" or "context_geometry".
  static SiteAssignmentError coordinate_bytes(std::string_view group, std::size_t bytes) {
    return {SiteAssignmentErrorKind::CoordinateBytes, group, {}, bytes};
  }
  static SiteAssignmentError offset_count(std::string_view group, std::size_t ids,
                                          std::size_t offsets) {
    return {SiteAssignmentErrorKind::OffsetCount, group, {}, ids, offsets};
  }
  static SiteAssignmentError offset_bounds(std::string_view group, std::size_t values) {
    return {SiteAssignmentErrorKind::OffsetBounds, group, {}, values};
  }
  static SiteAssignmentError offset_order(std::string_view group) {
    return {SiteAssignmentErrorKind::OffsetOrder, group};
  }
  static SiteAssignmentError repeated_cell(const tiling::TileListError& e) {
    return {SiteAssignmentErrorKind::RepeatedCell, {}, e.message()};
  }
  static SiteAssignmentError frame(const ReanchorError& e) {
    return {SiteAssignmentErrorKind::Frame, {}, e.message()};
  }
  static SiteAssignmentError tile_index(std::uint64_t tile, std::size_t tiles) {
    return {SiteAssignmentErrorKind::TileIndex, {}, {}, tile, tiles};
  }
  static SiteAssignmentError coordinate_count() {
    return {SiteAssignmentErrorKind::CoordinateCount};
  }

  SiteAssignmentErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  SiteAssignmentError(SiteAssignmentErrorKind kind, std::string_view group = {},
                      std::string passed = {}, std::uint64_t a = 0, std::uint64_t b = 0,
                      std::uint64_t c = 0)
      : kind_(kind), group_(group), passed_(std::move(passed)), a_(a), b_(b), c_(c) {}
  SiteAssignmentErrorKind kind_;
  std::string_view group_;  // one of the two fixed group names
  std::string passed_;      // another area's refusal text, shown unchanged
  std::uint64_t a_;
  std::uint64_t b_;
  std::uint64_t c_;
};

inline constexpr std::string_view kBuildingsGroup = "buildings";
inline constexpr std::string_view kContextGroup = "context_geometry";

// The three per-tile lists must have one entry per tile.
Status<SiteAssignmentError> check_tile_list_lengths(std::size_t rows, std::size_t cols,
                                                    std::size_t tile_ids);

// The group's coordinates copied out of little-endian f64 bytes, its offsets widened. Only the
// byte length is judged here; the offsets are judged by check_packed_offsets.
Result<PackedGroup, SiteAssignmentError> decode_packed_coordinates(
    std::string_view group, std::vector<std::string> ids, std::span<const std::uint8_t> bytes,
    std::span<const std::uint32_t> offsets);

// One offset per id and one more, from 0 to the value count, never decreasing.
Status<SiteAssignmentError> check_packed_offsets(std::string_view group, const PackedGroup& packed);

// The affine from the site frame at (site_lon, site_lat) into the frame of tile (row, col): the
// tile's south-west inference corner unprojected from the site frame, then the frame-to-frame
// affine. Refuses a bad site origin, then a bad tile origin, then a polar one (site first).
Result<frames::FrameAffine, ReanchorError> site_to_tile_affine(double site_lon, double site_lat,
                                                               std::uint64_t row,
                                                               std::uint64_t col,
                                                               double inference_size_m,
                                                               double step_m);

struct SiteAssignmentInput {
  PackedGroup buildings;
  PackedGroup context_geometry;
  double inference_size_m = 0.0;
  double context_size_m = 0.0;
  double step_m = 0.0;
  double site_lon = 0.0;
  double site_lat = 0.0;
};

// Checks both groups' offsets (buildings first), refuses a (row, col) listed twice, builds every
// tile's record, then decides membership and ownership. Serial; touches no host object. The sizes
// are not judged: a NaN context size makes every context box NaN, a NaN step or inference size a
// non-finite tile origin.
Result<SiteAssignment, SiteAssignmentError> assign_site(SiteAssignmentInput input,
                                                        std::span<const tiling::Tile> tiles);

// The ids of some of a group's entities, by index, in list order. Borrows the assignment.
class IdList {
 public:
  IdList(std::span<const std::uint64_t> indices, const std::vector<std::string>& ids)
      : indices_(indices), ids_(&ids) {}

  std::size_t size() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  std::string_view operator[](std::size_t i) const { return (*ids_)[indices_[i]]; }
  std::span<const std::uint64_t> indices() const { return indices_; }

  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const IdList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const IdList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, indices_.size()}; }

 private:
  std::span<const std::uint64_t> indices_;
  const std::vector<std::string>* ids_;
};

// One tile's answer, read out of the assignment it borrows.
struct TileAssignment {
  std::string_view tile_id;
  const std::optional<PlanBounds>* solids_bbox;
  IdList members;
  IdList core;
  IdList shrink_band;
  IdList demoted;
  IdList context;  // context_geometry ids, the undecidable ones included
};

Result<TileAssignment, SiteAssignmentError> tile_assignment(const SiteAssignment& assignment,
                                                            std::uint64_t tile);

}  // namespace om::site
