#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dedup/dedup_trees.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"

namespace om::dedup {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rule over every pair, visiting preferred trees first: the plain double loop.
std::vector<std::uint8_t> plain_loop(const std::vector<TreePoint>& trees, double radius,
                                     TreeDedupRule rule) {
  std::vector<std::uint8_t> keep(trees.size(), 0);
  std::vector<std::size_t> listed;
  const double r2 = radius * radius;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const TreePoint& t = trees[i];
      if (t.preferred != (pass == 0)) continue;
      if (!t.positioned) {
        keep[i] = 1;
        continue;
      }
      bool suppressed = false;
      if (!(rule == TreeDedupRule::PreferredOnly && t.preferred)) {
        for (std::size_t j : listed) {
          if (rule == TreeDedupRule::PreferredOnly && !trees[j].preferred) continue;
          const double dx = t.x - trees[j].x;
          const double dy = t.y - trees[j].y;
          if (dx * dx + dy * dy <= r2) {
            suppressed = true;
            break;
          }
        }
      }
      if (!suppressed) {
        keep[i] = 1;
        listed.push_back(i);
      }
    }
  }
  return keep;
}

TEST(TreeDedup, VisitingOrderIsAStablePartition) {
  std::vector<TreePoint> trees(6);
  trees[1].preferred = trees[4].preferred = trees[5].preferred = true;
  EXPECT_EQ(tree_source_order(trees), (std::vector<std::uint32_t>{1, 4, 5, 0, 2, 3}));
}

// The corners where cells of side radius would saturate or be born of NaN, against the plain
// loop: radius 0 next to the first tree, radii whose square underflows or overflows, coordinates
// far beyond 2^63 cells, infinite and NaN projected coordinates.
TEST(TreeDedup, CornersMatchThePlainLoop) {
  const double pool[] = {0.0,
                         -0.0,
                         0x1p-540,
                         -0x1p-538,
                         0x1.6a09e667f3bcdp-538,  // about 2^-537.5, just below
                         0x1.6a09e667f3bcep-538,  // just above
                         0x1p-537,
                         0x1p-475,
                         0x1p-474,
                         std::nextafter(0x1p-474, 1.0),
                         1.0,
                         std::nextafter(1.0, 2.0),
                         2.5,
                         -2.5,
                         0x1p53,
                         0x1p53 + 2.0,
                         0x1p53 + 4.0,
                         0x1p62,
                         0x1p62 + 1024.0,
                         -0x1p70,
                         1e300,
                         -1e300,
                         std::numeric_limits<double>::max(),
                         kInf,
                         -kInf,
                         kNaN};
  const double radii[] = {0.0,   -0.0,   1e-170, -1e-170, 0x1.6a09e667f3bcdp-538, 1e-162,
                          1.0,   2.5,    -2.0,   1e153,   1e154,                  1e160,
                          -1e160, kInf,  -kInf,  kNaN};
  std::mt19937_64 rng(57);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<TreePoint> trees(1 + trial % 40);
    for (TreePoint& t : trees) {
      t.positioned = coin(rng) != 0;
      t.preferred = coin(rng) == 0;
      t.x = pool[pick(rng)];
      t.y = coin(rng) == 0 ? t.x : pool[pick(rng)];
    }
    for (double r : radii) {
      for (TreeDedupRule rule : {TreeDedupRule::AnyKept, TreeDedupRule::PreferredOnly}) {
        const auto got = dedup_keep(trees, r, rule);
        const auto want = plain_loop(trees, r, rule);
        if (got != want) {
          for (std::size_t i = 0; i < trees.size(); ++i) {
            std::printf("%zu %a %a pos=%d pref=%d got=%d want=%d\n", i, trees[i].x, trees[i].y,
                        trees[i].positioned, trees[i].preferred, got[i], want[i]);
          }
        }
        ASSERT_EQ(got, want) << "trial " << trial << " radius " << r;
      }
    }
  }
}

// Crowded continuous positions, where a match may sit on either side of a cell boundary and the
// near-neighbour shortcut decides which cells are read: the plain loop again.
TEST(TreeDedup, CrowdedTreesMatchThePlainLoop) {
  std::mt19937_64 rng(5757);
  std::uniform_real_distribution<double> place(-30.0, 30.0);
  std::uniform_int_distribution<int> coin(0, 2);
  for (double r : {0.7, 2.5, 5.0, 1.0 / 3.0, 1e-3, -4.0}) {
    std::vector<TreePoint> trees(1500);
    for (std::size_t i = 0; i < trees.size(); ++i) {
      TreePoint& t = trees[i];
      t.positioned = true;
      t.preferred = coin(rng) == 0;
      // Some trees exactly one radius from an earlier one, along an axis or both.
      if (i > 10 && coin(rng) == 0) {
        const TreePoint& o = trees[i - 1 - i % 7];
        t.x = o.x + (coin(rng) == 0 ? r : -r);
        t.y = coin(rng) == 0 ? o.y : o.y + r;
      } else {
        t.x = place(rng) * std::fabs(r);
        t.y = place(rng) * std::fabs(r);
      }
    }
    for (TreeDedupRule rule : {TreeDedupRule::AnyKept, TreeDedupRule::PreferredOnly}) {
      ASSERT_EQ(dedup_keep(trees, r, rule), plain_loop(trees, r, rule)) << r;
    }
  }
}

// Many trees at radius 0 on one spot and around it: every one compared with its equals only.
TEST(TreeDedup, RadiusZeroNeverPilesTreesIntoOneList) {
  std::vector<TreePoint> trees;
  for (int i = 0; i < 200000; ++i) {
    trees.push_back({static_cast<double>(i % 1000), static_cast<double>(i / 1000), true, false});
  }
  const auto keep = dedup_keep(trees, 0.0, TreeDedupRule::AnyKept);
  for (std::size_t i = 0; i < trees.size(); ++i) ASSERT_EQ(keep[i], 1) << i;
  trees.push_back({5.0, 7.0, true, false});
  trees.push_back({-0.0, 0.0, true, false});
  const auto again = dedup_keep(trees, 0.0, TreeDedupRule::AnyKept);
  EXPECT_EQ(again[trees.size() - 2], 0);
  EXPECT_EQ(again[trees.size() - 1], 0);
}

// Enough features for several tasks of the pool, copied and rewritten ones mixed in each: the
// kept features' texts are laid out in input order, each the writer's text, on the pool or not.
TEST(TreeDedup, ManyKeptFeaturesLaidOutInOrder) {
  std::string text = "[";
  std::string want = "[";
  for (int i = 0; i < 20000; ++i) {
    // A city tree every 8 to 11 metres; every fifth feature an OSM tree on the spot before it.
    const int spot = i % 5 == 4 ? i - 1 : i;
    std::string lon;
    std::string lat;
    json::append_compact_double(lon, 7.42 + (spot % 200) * 1e-4, text::FloatLayout::Canonical);
    json::append_compact_double(lat, 43.73 + (spot / 200) * 1e-4, text::FloatLayout::Canonical);
    const std::string source = i % 5 == 4 ? "osm" : "city";
    // Every third feature is given with white space the writer drops.
    auto make = [&](bool spaced) {
      std::string f = R"({"id":)";
      f += std::to_string(i);
      f += R"(,"geometry":{"type":"Point","coordinates":[)";
      f += lon;
      f += ',';
      f += lat;
      f += spaced ? R"(]},"properties": {"source":")" : R"(]},"properties":{"source":")";
      f += source;
      f += R"("}})";
      return f;
    };
    const std::string feature = make(false);
    const std::string given = make(i % 3 == 0);
    if (i > 0) text += ',';
    text += given;
    if (i % 5 == 4) continue;
    if (want.size() > 1) want += ',';
    want += feature;
  }
  text += "]";
  want += "]";
  for (ExecutionPolicy policy : {ExecutionPolicy::Parallel, ExecutionPolicy::Sequential}) {
    for (TreeDedupRule rule : {TreeDedupRule::AnyKept, TreeDedupRule::PreferredOnly}) {
      const std::vector<std::string> preferred = {"city"};
      const auto r = dedup_trees_text(text, 1.0, preferred, rule, policy);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r.value() == want);
    }
  }
}

TEST(TreeDedup, DocumentThatIsNoArrayIsRefusedWithPosition) {
  const auto r = dedup_trees_text(R"({"type":"FeatureCollection","features":[]})", 2.0, {},
                                  TreeDedupRule::AnyKept);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: map, expected a sequence at line 1 column 42");
  EXPECT_EQ(dedup_trees_text("[]", 2.0, {}, TreeDedupRule::AnyKept).value(), "[]");
}

}  // namespace
}  // namespace om::dedup
