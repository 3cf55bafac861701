#pragma once
// A small builder of sites for kernel tests: tiles and entities written by hand, assigned by the
// real assignment. Sizes default to a 512 m grid without overlap at (10, 50).

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "site/site_assignment.h"
#include "site/site_state.h"
#include "tiling/tile_refs.h"

namespace om::site::testing {

class SiteBuilder {
 public:
  SiteBuilder() {
    input_.inference_size_m = 512.0;
    input_.context_size_m = 1024.0;
    input_.step_m = 512.0;
    input_.site_lon = 10.0;
    input_.site_lat = 50.0;
    input_.buildings.offsets = {0};
    input_.context_geometry.offsets = {0};
  }

  SiteBuilder& sizes(double inference, double context, double step) {
    input_.inference_size_m = inference;
    input_.context_size_m = context;
    input_.step_m = step;
    return *this;
  }
  SiteBuilder& origin(double lon, double lat) {
    input_.site_lon = lon;
    input_.site_lat = lat;
    return *this;
  }
  // A tile named "r{row}c{col}" unless given a name.
  SiteBuilder& tile(std::uint64_t row, std::uint64_t col, std::string id = {}) {
    if (id.empty()) {
      id = "r";
      id.append(std::to_string(row)).append("c").append(std::to_string(col));
    }
    tiles_.push_back({row, col, std::move(id)});
    return *this;
  }
  // Every tile of rows × cols, row-major from the south-west.
  SiteBuilder& grid(std::uint64_t rows, std::uint64_t cols) {
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint64_t c = 0; c < cols; ++c) tile(r, c);
    }
    return *this;
  }
  SiteBuilder& building(std::string id, std::vector<double> xyz) {
    add(input_.buildings, std::move(id), std::move(xyz));
    return *this;
  }
  // A flat square box [x0, x1] × [y0, y1] at z = 0.
  SiteBuilder& box(std::string id, double x0, double y0, double x1, double y1) {
    return building(std::move(id), {x0, y0, 0.0, x1, y0, 0.0, x1, y1, 0.0, x0, y1, 0.0});
  }
  SiteBuilder& context(std::string id, std::vector<double> xyz) {
    add(input_.context_geometry, std::move(id), std::move(xyz));
    return *this;
  }

  SiteAssignmentInput& input() { return input_; }
  const std::vector<tiling::Tile>& tiles() const { return tiles_; }

  Result<SiteAssignment, SiteAssignmentError> try_assign() const {
    return assign_site(input_, tiles_);
  }
  SiteAssignment assign() const {
    auto r = try_assign();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? std::move(r).value() : SiteAssignment{};
  }

 private:
  static void add(PackedGroup& g, std::string id, std::vector<double> xyz) {
    g.ids.push_back(std::move(id));
    g.coordinates.insert(g.coordinates.end(), xyz.begin(), xyz.end());
    g.offsets.push_back(g.coordinates.size());
  }

  SiteAssignmentInput input_;
  std::vector<tiling::Tile> tiles_;
};

}  // namespace om::site::testing
