// Rows meet a query on closed intervals, a missing member meets everything, and the rows are
// read in place whatever their alignment.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "submission/bbox_rows.h"

namespace om::submission {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Box = std::array<double, 4>;

// The rows' bytes placed `offset` bytes into a buffer, so they are misaligned on purpose.
std::vector<std::uint8_t> row_bytes(const std::vector<Box>& rows, std::size_t offset) {
  std::vector<std::uint8_t> out(offset + rows.size() * 32);
  if (!rows.empty()) std::memcpy(out.data() + offset, rows.data(), rows.size() * 32);
  return out;
}

std::string meets(const std::vector<Box>& rows, const Box& query, std::size_t offset = 0) {
  const auto bytes = row_bytes(rows, offset);
  std::string out(bbox_row_count(rows.size() * 32), '?');
  auto status = bbox_meets_rows(std::span(bytes).subspan(offset), query,
                                {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  if (!status.ok()) return status.error().message();
  for (char& c : out) c = static_cast<char>('0' + c);
  return out;
}

TEST(BboxRows, EdgesCornersAndJustPast) {
  const Box q = {0.0, 0.0, 1.0, 1.0};
  const double past = std::nextafter(1.0, 2.0), before = std::nextafter(0.0, -1.0);
  const std::vector<Box> rows = {
      {0.5, 0.5, 0.6, 0.6},      // inside
      {1.0, 0.2, 2.0, 0.8},      // touches the east edge
      {-1.0, 1.0, 0.5, 2.0},     // touches the north edge
      {1.0, 1.0, 2.0, 2.0},      // touches the north-east corner
      {-1.0, -1.0, 0.0, 0.0},    // touches the south-west corner
      {past, 0.2, 2.0, 0.8},     // just past the east edge
      {-1.0, -1.0, before, 0.5}, // just short of the west edge
      {0.2, past, 0.8, 2.0},     // just past the north edge
      {-2.0, -2.0, 3.0, 3.0},    // contains the query
      {0.8, 0.2, 0.2, 0.8},      // inverted west/east, still overlapping by the four tests
      {179.0, 0.2, -179.0, 0.8}, // across the antimeridian: no wrap, judged as written
  };
  EXPECT_EQ(meets(rows, q), "11111000110");
  EXPECT_EQ(meets(rows, q, 3), "11111000110");
}

TEST(BboxRows, MissingMembers) {
  const std::vector<Box> rows = {
      {kNaN, 5.0, 6.0, 6.0}, {5.0, kNaN, 6.0, 6.0}, {5.0, 5.0, kNaN, 6.0},
      {5.0, 5.0, 6.0, kNaN}, {5.0, 5.0, 6.0, 6.0},  {0.5, 0.5, 0.6, 0.6}};
  EXPECT_EQ(meets(rows, {0.0, 0.0, 1.0, 1.0}), "111101");
  EXPECT_EQ(meets(rows, {kNaN, kNaN, kNaN, kNaN}), "111100");
  EXPECT_EQ(meets(rows, {0.0, 0.0, kNaN, 1.0}), "111100");
}

TEST(BboxRows, Refusals) {
  EXPECT_EQ(meets({}, {0, 0, 1, 1}), "");
  EXPECT_EQ(check_bbox_bytes(7).error().message(), "bbox rows must be little-endian f64 values");
  EXPECT_TRUE(check_bbox_bytes(8).ok());
  const std::vector<std::uint8_t> bytes(8 * 5);
  std::vector<std::uint8_t> out(1);
  EXPECT_EQ(bbox_meets_rows(bytes, {0, 0, 1, 1}, out).error().message(),
            "bbox rows must hold four values (west, south, east, north) per row");
  EXPECT_EQ(bbox_meets_rows(std::span(bytes).first(8), {0, 0, 1, 1}, out).error().message(),
            "bbox rows must hold four values (west, south, east, north) per row");
}

}  // namespace
}  // namespace om::submission
