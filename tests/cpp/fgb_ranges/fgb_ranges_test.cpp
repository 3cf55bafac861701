// Kernel-only behaviour of the FlatGeobuf reads: level sizes and their overflow, range merging,
// the blank-index stream and the mended R-tree walk. What the host sees is tested in pytest.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "fgb_ranges/byte_ranges.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/packed_rtree.h"
#include "fgb_ranges/range_stream.h"

namespace om::fgb {
namespace {

// Level 0 is the leaves at the end of the index (end.front() == total) and the last level starts
// at 0, so walking from the back lists root to leaves.
std::vector<std::uint64_t> sizes_top_down(const RtreeLevels& l) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = l.start.size(); i-- > 0;) out.push_back(l.end[i] - l.start[i]);
  return out;
}

TEST(FgbRtreeLevels, SizesBoundsAndOverflow) {
  auto big = rtree_levels(100000000, 16, 0);
  ASSERT_TRUE(big.ok());
  // Each level is the one below divided by 16, rounded up: 100000000 → 6250000 → 390625 → 24415
  // (24414.06 rounded up) → 1526 → 96 → 6 → 1.
  EXPECT_EQ(sizes_top_down(big.value()),
            (std::vector<std::uint64_t>{1, 6, 96, 1526, 24415, 390625, 6250000, 100000000}));
  EXPECT_EQ(big.value().start.back(), 0u);
  EXPECT_EQ(big.value().end.front(), big.value().total);
  auto thousand = rtree_levels(1000, 16, 0);
  ASSERT_TRUE(thousand.ok());
  // 1000 leaves give levels 1000, 63, 4 and 1, a total of 1068 nodes; 1068 × 40 = 42720 bytes.
  EXPECT_EQ(thousand.value().total * kNodeItemSize, 42720u);
  auto one = rtree_levels(1, 16, 0);
  ASSERT_TRUE(one.ok());
  // Even a single feature gets a root node above it.
  EXPECT_EQ(sizes_top_down(one.value()), (std::vector<std::uint64_t>{1, 1}));
  // A node size below 2 is walked as 2.
  EXPECT_EQ(rtree_levels(4, 0, 0).value().total, 4u + 2 + 1);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  auto wrapped = rtree_levels(max, 16, 0);
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().message(),
            "flatgeobuf decode: packed R-tree index size overflows 64 bits "
            "(18446744073709551615 features, node size 16)");
  // The index offset counts: a total that fits alone can still push the features past 2^64.
  const std::uint64_t n = (max / kNodeItemSize) / 4;
  const std::uint64_t total = rtree_levels(n, 2, 0).value().total;
  // Here the offset plus 40 · total reaches 2^64 − 1 exactly and is accepted; one byte more wraps
  // and is refused.
  EXPECT_TRUE(rtree_levels(n, 2, max - kNodeItemSize * total).ok());
  EXPECT_FALSE(rtree_levels(n, 2, max - kNodeItemSize * total + 1).ok());
}

TEST(FgbByteRanges, Merge) {
  using R = std::vector<ByteRange>;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    R in;
    std::uint64_t gap;
    R want;
  } cases[] = {
      {{}, 10, {}},
      {{{10, 5}, {0, 5}}, 0, {{0, 5}, {10, 5}}},
      {{{0, 5}, {5, 5}}, 0, {{0, 10}}},           // touching
      {{{0, 10}, {2, 3}}, 0, {{0, 10}}},          // inside
      {{{0, 5}, {15, 5}}, 10, {{0, 20}}},         // exactly the gap apart
      {{{0, 5}, {16, 5}}, 10, {{0, 5}, {16, 5}}},
      {{{max - 10, 5}, {max - 2, 2}}, max, {{max - 10, 10}}},  // the sum saturates
      {{{7, 1}, {7, 3}, {7, 0}}, 0, {{7, 3}}},    // equal offsets keep their order
  };
  // Ranges are (offset, length) pairs. The output is sorted by offset, and a range merges into the
  // previous one when it starts at most gap bytes after that one ends.
  for (const Case& c : cases) EXPECT_EQ(merge_byte_ranges(c.in, c.gap), c.want);
}

TEST(FgbRangeStream, SegmentsBlankIndexAndSeek) {
  const std::uint8_t head[] = {1, 2, 3};
  const std::uint8_t tail[] = {7, 8};
  // Three head bytes, four zero bytes for the blank index, then two tail bytes: 3 + 4 + 2 = 9.
  RangeStream s(head, 4, tail);
  EXPECT_EQ(s.length(), 9u);
  std::uint8_t out[16];
  std::memset(out, 0xAA, sizeof out);
  // Asking for 16 bytes reads only the 9 there are.
  EXPECT_EQ(s.read(out, 16), 9u);
  const std::uint8_t want[] = {1, 2, 3, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(out, want, 9), 0);
  EXPECT_EQ(s.read(out, 4), 0u);
  // seek is relative: from position 9, −3 lands on 6, which reads 0 and then 7. From 8, −9 would
  // be −1 and is refused.
  ASSERT_TRUE(s.seek(-3).ok());
  EXPECT_EQ(s.read(out, 2), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 7);
  auto before = s.seek(-9);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message(), "flatgeobuf decode: seek before start of FlatGeobuf stream");
  ASSERT_TRUE(s.seek(100).ok());  // past the end is allowed; reads then give nothing
  EXPECT_EQ(s.remaining(), 0u);
  EXPECT_EQ(s.read(out, 1), 0u);
}

// A hand-built index of 4 leaves under node size 2: root 0, level [1, 3), leaves [3, 7).
std::vector<std::uint8_t> small_index() {
  struct Item {
    double b[4];
    std::uint64_t offset;
  };
  // The root points at node 1, node 1 at leaves from 3, and node 2 at leaves from 5. The leaves
  // carry feature offsets 0, 10, 20 and 30.
  const Item items[] = {{{0, 0, 3, 3}, 1},  {{0, 0, 1, 1}, 3},  {{2, 2, 3, 3}, 5},
                        {{0, 0, 0, 0}, 0},  {{1, 1, 1, 1}, 10}, {{2, 2, 2, 2}, 20},
                        {{3, 3, 3, 3}, 30}};
  // 7 items × 40 bytes, each a 32-byte box followed by an 8-byte offset.
  std::vector<std::uint8_t> out(sizeof items / sizeof items[0] * kNodeItemSize);
  for (std::size_t i = 0; i < 7; ++i) {
    std::memcpy(out.data() + i * kNodeItemSize, items[i].b, 32);
    std::memcpy(out.data() + i * kNodeItemSize + 32, &items[i].offset, 8);
  }
  return out;
}

struct Walk {
  std::vector<std::uint64_t> leaves;
  std::size_t node_reads = 0;
  Status<FgbDecodeError> status = Ok{};
};

Walk walk(const std::vector<std::uint8_t>& index, const Box& box, std::uint64_t features_offset) {
  const RtreeLevels levels = rtree_levels(4, 2, 0).value();
  Walk w;
  // The fetch callback counts the nodes asked for and returns a pointer into the index; the leaf
  // callback records each feature offset found.
  w.status = search_rtree(
      levels, box, features_offset, SearchRules{.extra_leaf = true, .gap_nodes = 0},
      [&](const NodeRange& r) -> Result<const std::uint8_t*, FgbDecodeError> {
        w.node_reads += r.end - r.first;
        return index.data() + r.first * kNodeItemSize;
      },
      [](const NodeRange&) {},
      [&](const std::vector<NodeItem>& items, std::size_t i) {
        w.leaves.push_back(items[i].offset);
      });
  return w;
}

TEST(FgbRtreeSearch, ValidIndexIsReadOnceAndCorruptOffsetsAreRefused) {
  const auto index = small_index();
  const Box all{-1, -1, 9, 9};
  Walk ok = walk(index, all, 0);
  ASSERT_TRUE(ok.status.ok());
  // Both leaf ranges carry the extra leaf and share one queue entry: every node read once.
  EXPECT_EQ(ok.leaves, (std::vector<std::uint64_t>{0, 10, 20, 30}));
  EXPECT_EQ(ok.node_reads, 7u);

  struct Case {
    std::size_t node;
    std::uint64_t offset;
  } cases[] = {{0, 0}, {0, 3}, {1, 7}, {2, 2}, {2, 3}, {0, ~std::uint64_t{0}}};
  for (const Case& c : cases) {
    auto bad = index;
    std::memcpy(bad.data() + c.node * kNodeItemSize + 32, &c.offset, 8);
    Walk w = walk(bad, all, 0);
    ASSERT_FALSE(w.status.ok()) << c.node << " " << c.offset;
    EXPECT_EQ(w.status.error().message(),
              "flatgeobuf decode: corrupt packed R-tree index at node " + std::to_string(c.node));
  }
  // A leaf position that passes 2^64 − 1 once the features offset is added.
  Walk wrapped = walk(index, all, ~std::uint64_t{0} - 25);
  ASSERT_FALSE(wrapped.status.ok());
  EXPECT_EQ(wrapped.status.error().message(),
            "flatgeobuf decode: corrupt packed R-tree index at node 6");
}

TEST(FgbDecodeError, Prefixes) {
  EXPECT_EQ(FgbDecodeError(FgbErrorKind::FillBuffer).message(),
            "flatgeobuf decode: failed to fill whole buffer");
  // JSON errors carry their own prefix and not the flatgeobuf one.
  const auto json = FgbDecodeError::with_text(FgbErrorKind::Json, {}, "expected value at line 1 column 1");
  EXPECT_EQ(json.message(), "decoded JSON invalid: expected value at line 1 column 1");
}

}  // namespace
}  // namespace om::fgb
