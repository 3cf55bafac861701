// The mesh leaf hashed while its blobs are decoded, against reading the mesh whole and hashing
// its lanes: the same digest whenever the whole read accepts the mesh, and nothing whenever it
// refuses, with faults placed in the first, a middle and the last piece, on one thread and on
// the pool. The group hash on top of it keeps the whole read's refusal texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64/base64.h"
#include "core/parallel.h"
#include "hash/content_hash.h"
#include "binary_geometry/geometry_group_hash.h"
#include "json/json_reader.h"
#include "wire/wire_mesh.h"

namespace om::hash {
namespace {

struct Case {
  std::string name;
  std::string coordinates_bin;
  std::string indices_bin;
};

template <class T>
std::string blob(const std::vector<T>& lanes) {
  std::vector<std::uint8_t> bytes(lanes.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), lanes.data(), bytes.size());
  return base64::encode(bytes);
}

std::string mesh_json(const Case& c) {
  return R"({"coordinates_bin":")" + c.coordinates_bin + R"(","indices_bin":")" + c.indices_bin + "\"}";
}

// The ordinary path: the whole mesh read, then its lanes hashed.
std::optional<Digest> whole_read(const Case& c) {
  const std::string text = mesh_json(c);
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok());
  auto mesh = wire::read_mesh_lanes(doc.value().root());
  if (!mesh) return std::nullopt;
  auto leaf = entity_mesh_digest_lanes(mesh.value().coordinates(), mesh.value().indices());
  if (!leaf) return std::nullopt;
  return leaf.value();
}

std::vector<Case> corpus() {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> coordinate(-99999.0f, 99999.0f);
  const auto mesh = [&](std::size_t vertices, std::size_t triangles) {
    std::vector<float> c(3 * vertices);
    for (float& v : c) v = coordinate(rng);
    std::vector<std::uint32_t> i(3 * triangles);
    for (auto& v : i) v = vertices == 0 ? 0 : static_cast<std::uint32_t>(rng() % vertices);
    return std::pair{c, i};
  };
  std::vector<Case> cases;
  // Blobs of one piece and of several (the texts are decoded in pieces of 2^16 to 2^19
  // characters, whichever the implementation takes).
  for (const auto& [v, t] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {1, 0}, {3, 1}, {4096, 4096}, {4097, 8191}, {20000, 39000}, {60000, 1}}) {
    auto [c, i] = mesh(v, t);
    if (v == 0) i.clear();
    cases.push_back({"valid " + std::to_string(v), blob(c), blob(i)});
    if (c.empty() || i.empty()) continue;
    // Values the lane checks refuse, in the first, a middle and the last piece.
    for (const std::size_t at : {std::size_t{0}, c.size() / 2, c.size() - 1}) {
      for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 100000.0f, -1e30f}) {
        auto b = c;
        b[at] = bad;
        cases.push_back({"coordinate " + std::to_string(at), blob(b), blob(i)});
      }
      cases.push_back({"edge value " + std::to_string(at), blob([&] {
                         auto b = c;
                         b[at] = -99999.9921875f;  // the largest binary32 below the bound
                         return b;
                       }()),
                       blob(i)});
    }
    for (const std::size_t at : {std::size_t{0}, i.size() / 2, i.size() - 1}) {
      for (const std::uint32_t bad : {static_cast<std::uint32_t>(v), 0x80000000u, 0xFFFFFFFFu}) {
        auto b = i;
        b[at] = bad;
        cases.push_back({"index " + std::to_string(at), blob(c), blob(b)});
      }
      auto b = i;
      b[at] = static_cast<std::uint32_t>(v - 1);
      cases.push_back({"last vertex " + std::to_string(at), blob(c), blob(b)});
    }
    // Text faults: a bad symbol on either side of a piece boundary and in the last quad, a
    // padding run or length the text cannot have, lanes and triples that are not whole.
    const std::string cb = blob(c), ib = blob(i);
    for (const std::size_t at : {std::size_t{65535}, std::size_t{65536}, std::size_t{262143},
                                 std::size_t{262144}, cb.size() - 1, cb.size() / 3}) {
      if (at >= cb.size()) continue;
      std::string b = cb;
      b[at] = '-';
      cases.push_back({"coordinate text " + std::to_string(at), b, ib});
      b = ib;
      if (at < b.size()) {
        b[at] = '.';
        cases.push_back({"index text " + std::to_string(at), cb, b});
      }
    }
    cases.push_back({"short text", cb.substr(0, cb.size() - 1), ib});
    cases.push_back({"padding run", cb.substr(0, cb.size() - 4) + "A===", ib});
    auto shorter = c;
    shorter.pop_back();
    cases.push_back({"coordinates not triples", blob(shorter), ib});
    auto fewer = i;
    fewer.pop_back();
    cases.push_back({"indices not triples", cb, blob(fewer)});
    cases.push_back({"not lanes", cb, ib + "AA=="});
  }
  return cases;
}

TEST(MeshBlobDigest, MatchesTheWholeReadOnEveryCase) {
  const auto cases = corpus();
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    std::optional<ThreadLimit> limit;
    if (threads == 1) limit.emplace(1);
    std::size_t accepted = 0;
    for (const Case& c : cases) {
      const auto expected = whole_read(c);
      const auto got = entity_mesh_digest_blob_texts(c.coordinates_bin, c.indices_bin);
      ASSERT_EQ(got.has_value(), expected.has_value()) << c.name;
      if (expected) {
        EXPECT_EQ(*got, *expected) << c.name;
        ++accepted;
      }
    }
    EXPECT_GT(accepted, 10u);
    EXPECT_LT(accepted, cases.size() / 2);
  }
}

// The group hash takes the streamed leaf, and falls back to the whole read for the refusal.
TEST(MeshBlobDigest, GroupHashKeepsTheWholeReadsTexts) {
  for (const Case& c : corpus()) {
    const std::string text = R"({"m":)" + mesh_json(c) + "}";
    auto doc = json::parse(text);
    ASSERT_TRUE(doc.ok());
    auto got = geometry_group_hash_core("geometries", doc.value().root());
    const auto leaf = whole_read(c);
    if (leaf) {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got.value(), compose_hashes(std::vector<std::string>{hex_digest(*leaf)},
                                             ComposeLevel::Tile)
                                  .value())
          << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      const std::string mesh_text = mesh_json(c);
      auto mesh_doc = json::parse(mesh_text);
      auto mesh = wire::read_mesh_lanes(mesh_doc.value().root());
      const std::string reason =
          mesh ? entity_mesh_digest_lanes(mesh.value().coordinates(), mesh.value().indices())
                     .error()
                     .message()
               : mesh.error();
      EXPECT_NE(got.error().message().find(reason), std::string::npos)
          << c.name << ": " << got.error().message() << " / " << reason;
    }
  }
}

}  // namespace
}  // namespace om::hash
