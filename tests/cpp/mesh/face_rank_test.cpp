#include "mesh/face_rank.h"

#include <gtest/gtest.h>

namespace om::mesh {
namespace {

TEST(VertexRank, OrdersByBitPatterns) {
  // Non-negative before negative, negatives by increasing magnitude, -0.0 as +0.0, ties shared.
  const std::vector<double> p = {-2, 0, 0, 3, 0, 0, -0.0, 5, 0, -1, 0, 0, 0, 5, 0, 3, 0, 0};
  EXPECT_EQ(vertex_rank<double>(p), (std::vector<std::uint32_t>{3, 1, 0, 2, 0, 1}));
  const std::vector<float> q(p.begin(), p.end());
  EXPECT_EQ(vertex_rank<float>(q), vertex_rank<double>(p));
}

TEST(FaceRank, ParityAndCoincidence) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};  // ranks 0..3
  // (0, 1, 2) and (1, 2, 0) have parity 1, (0, 2, 1) parity 0: the reversed face sorts first.
  FaceOrder o = rank_faces<double>(p, std::vector<std::uint32_t>{0, 1, 2, 1, 3, 0, 0, 2, 1});
  EXPECT_EQ(o.face_rank, (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_TRUE(o.coincident);
  o = rank_faces<double>(p, std::vector<std::uint32_t>{0, 1, 2, 1, 3, 0, 3, 2, 1});
  EXPECT_EQ(o.face_rank, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(o.coincident);
  // Ties between exact equals fall to the face index.
  o = rank_faces<double>(p, std::vector<std::uint32_t>{1, 2, 3, 1, 2, 3});
  EXPECT_EQ(o.face_rank, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(o.coincident);
}

}  // namespace
}  // namespace om::mesh
