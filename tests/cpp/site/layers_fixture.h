#pragma once
// Hand-built sites for the group reading and layer pass tests: one row of tiles with the
// identity scale, buildings and context entities packed as given, memberships set by the test.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "site/site_groups.h"
#include "site/site_state.h"

namespace om::site::testing {

inline constexpr double kInference = 512.0;
inline constexpr double kContext = 768.0;
inline constexpr double kStep = 512.0;

inline tiling::TilingConfig site_config() { return {kInference, 0, kContext, kStep, 0, 1.0}; }

struct Entity {
  std::string id;
  std::vector<double> coordinates;
};

inline PackedGroup pack(const std::vector<Entity>& entities) {
  PackedGroup g;
  g.offsets.push_back(0);
  for (const Entity& e : entities) {
    g.ids.push_back(e.id);
    g.coordinates.insert(g.coordinates.end(), e.coordinates.begin(), e.coordinates.end());
    g.offsets.push_back(g.coordinates.size());
  }
  return g;
}

// A box of side 10 m at (x, y) as one triangle's worth of packed coordinates.
inline std::vector<double> box_at(double x, double y) {
  return {x, y, 0.0, x + 10.0, y, 0.0, x, y + 10.0, 5.0};
}

struct SiteFixture {
  std::vector<tiling::Tile> tiles;
  SiteAssignment assignment;

  // Tiles t0 .. t{n-1} in row 0, columns 0 .. n-1; no member and no context yet.
  explicit SiteFixture(std::size_t n, std::vector<Entity> buildings = {}, std::vector<Entity> context = {}) {
    assignment.buildings = pack(buildings);
    assignment.context_geometry = pack(context);
    const double m = (kContext - kInference) * 0.5;
    for (std::size_t i = 0; i < n; ++i) {
      std::string id = "t";  // appended, not `"t" + ...`: GCC 12 warns falsely on the latter
      id += std::to_string(i);
      tiles.push_back({0, i, id});
      const double sx = (static_cast<double>(i) + 0.5) * kStep - kInference * 0.5;
      const double sy = 0.5 * kStep - kInference * 0.5;
      assignment.tiles.push_back(SiteTile{id, sx - m, sy - m, kInference + sx + m,
                                          kInference + sy + m, 1.0, -sx, -sy, kInference, kInference});
    }
    assignment.members.resize(n);
    assignment.core.resize(n);
    assignment.shrink_band.resize(n);
    assignment.demoted.resize(n);
    assignment.context.resize(n);
    assignment.solids_bbox.resize(n);
  }

  // Makes building b a member of tile t and widens the tile's solids box by its plan box.
  void add_member(std::size_t t, std::uint64_t b) {
    assignment.members[t].push_back(b);
    const auto range = assignment.buildings.range(b);
    for (std::size_t k = 0; k + 2 < range.size(); k += 3) {
      auto& box = assignment.solids_bbox[t];
      if (!box) box = PlanBounds{range[k], range[k + 1], range[k], range[k + 1]};
      (*box)[0] = std::min((*box)[0], range[k]);
      (*box)[1] = std::min((*box)[1], range[k + 1]);
      (*box)[2] = std::max((*box)[2], range[k]);
      (*box)[3] = std::max((*box)[3], range[k + 1]);
    }
  }

  Result<SiteState, std::string> read(const SiteDocumentTexts& documents, std::string_view polygon = "null",
                                       std::optional<double> margin = std::nullopt,
                                       std::shared_ptr<SiteTerrainData> terrain = nullptr) const {
    return read_site_groups(assignment, tiles, site_config(), documents, polygon, margin, std::move(terrain));
  }
};

}  // namespace om::site::testing
