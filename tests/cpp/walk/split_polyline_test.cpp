#include "walk/split_polyline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace om::walk {
namespace {

std::vector<Position> piece(const PolylinePiece& p) {
  const auto* line = std::get_if<std::vector<Position>>(&p);
  return line ? *line : std::vector<Position>{};
}

TEST(SplitPolyline, CutsWalksAndSinglePoints) {
  const std::vector<Position> line{{0, 0}, {0, 1}, {0, 1}, {0, 3}};  // a zero-length segment
  EXPECT_EQ(piece(split_polyline(line, 0, 1)), (std::vector<Position>{{0, 0}, {0, 1}, {0, 1}, {0, 3}}));
  EXPECT_EQ(piece(split_polyline(line, 0.5, 1)), (std::vector<Position>{{0, 1.5}, {0, 3}}));
  EXPECT_EQ(piece(split_polyline(line, 0, 1.0 / 3.0)).back()[1], 1.0);
  EXPECT_EQ(piece(split_polyline(line, -0.5, 1)), (std::vector<Position>{{0, 1.5}, {0, 3}}));
  // An end fraction counted from the end that lands before the start: the piece runs backwards.
  EXPECT_EQ(piece(split_polyline(line, 0.75, -0.5)), (std::vector<Position>{{0, 2.25}, {0, 1.5}}));
  for (const auto& [a, b] : {std::pair{0.5, 0.5}, {1.0, 2.0}, {-1.0, -3.0}, {-0.5, 0.5}}) {
    EXPECT_TRUE(std::holds_alternative<Position>(split_polyline(line, a, b))) << a << " " << b;
  }
  // A line of one repeated position: every cut is a zero-length piece.
  const std::vector<Position> still{{1, 1}, {1, 1}};
  EXPECT_EQ(planar_length(piece(split_polyline(still, 0, 1))), 0.0);
  // A NaN fraction finds no segment and ends the piece at the last position.
  EXPECT_EQ(piece(split_polyline(line, 0.5, std::nan(""))),
            (std::vector<Position>{{0, 1.5}, {0, 3}}));
}

}  // namespace
}  // namespace om::walk
