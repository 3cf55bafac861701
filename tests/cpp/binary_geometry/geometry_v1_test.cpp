/*
 * Tests the schema-1 geometry checks. Metadata is decoded with `decode_geometry_v1`, then
 * `validate_geometry_v1` is given coordinate (role 1, F32), index (role 2, U32) and optional
 * instance (role 3, F64) sections with mesh, instance and element limits. Further tests cover the
 * schema versions accepted, the metadata size bound and strict parsing, and
 * `check_geometry_section` on its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_geometry/geometry_v1.h"

namespace om {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

template <class T>
std::vector<std::uint8_t> lanes(std::size_t n, T value) {
  std::vector<T> v(n, value);
  std::vector<std::uint8_t> out(n * sizeof(T));
  // With n of zero there is nothing to copy, and `data()` may then be null.
  if (n) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

struct Document {
  GeometryMetadata metadata;
  std::vector<std::uint8_t> coordinates, indices, instances;

  std::string check(std::uint64_t max_meshes, std::uint64_t max_instances,
                    std::uint64_t max_elements = 1 << 20) const {
    // Counts come from byte lengths divided by the dtype width, and instances are passed only when
    // present.
    const FrameSection c{1, SectionDtype::F32, coordinates.size() / 4, coordinates};
    const FrameSection i{2, SectionDtype::U32, indices.size() / 4, indices};
    std::optional<FrameSection> inst;
    if (!instances.empty()) inst = FrameSection{3, SectionDtype::F64, instances.size() / 8, instances};
    // Only the element limit of the frame limits is set; meshes and instances get their own
    // bounds.
    const GeometryLimits limits{{0, max_elements, 0, 0, 0}, max_meshes, max_instances};
    auto r = validate_geometry_v1(metadata, c, i, inst, limits);
    return r.ok() ? "ok" : r.error().message();
  }
};

Document three_meshes_in_three_groups() {
  // The three meshes share the id "a" in different groups and take 9 coordinates and 3 indices
  // each: 27 floats and 9 indices in all.
  auto read = decode_geometry_v1(
      R"({"schemaVersion":1,"groups":[)"
      R"({"name":"geometries","meshes":[["a",0,9,0,3]]},)"
      R"({"name":"barriers","meshes":[["a",9,9,3,3]]},)"
      R"({"name":"openings","meshes":[["a",18,9,6,3]]}],)"
      R"("instances":{"registryVersion":"v","groups":[{"template":"t","ids":["x","y"],"start":0}]}})",
      1 << 20, 64);
  EXPECT_TRUE(read.ok()) << read.error().message();
  Document d{std::move(read).value(), lanes<float>(27, 0.5f), lanes<std::uint32_t>(9, 2),
             lanes<double>(8, 1.0)};
  return d;
}

TEST(GeometryCheck, MeshAndInstanceBounds) {
  const Document d = three_meshes_in_three_groups();
  EXPECT_EQ(d.check(3, 2), "ok");
  // Three meshes over a limit of 2 give the combined duplicate-or-count message.
  EXPECT_EQ(d.check(2, 2), "invalid geometry document: duplicate mesh id or mesh count limit exceeded");
  EXPECT_EQ(d.check(3, 1), "invalid geometry document: instance count limit exceeded");
  // 27 coordinates over an element limit of 26 are refused, and 27 passes.
  EXPECT_EQ(d.check(3, 2, 26), "invalid geometry document: geometry section count or limit is invalid");
  EXPECT_EQ(d.check(3, 2, 27), "ok");
}

TEST(GeometryCheck, SchemaVersionsOfTheModel) {
  Document d = three_meshes_in_three_groups();
  d.metadata.schema_version = 2;  // as the schema-2 reader fills it
  EXPECT_EQ(d.check(3, 2), "ok");
  // Versions 0 and 3 are both refused.
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{3}}) {
    d.metadata.schema_version = v;
    EXPECT_EQ(d.check(3, 2), "invalid geometry document: unsupported geometry schema version");
  }
}

TEST(GeometryCheck, MetadataBoundAndStrictRefusalComeFirst) {
  const std::string text = R"({"schemaVersion":1,"groups":[]})";
  EXPECT_TRUE(decode_geometry_v1(text, static_cast<std::uint32_t>(text.size()), 64).ok());
  // A metadata limit one byte short of the text is refused before strict parsing.
  auto over = decode_geometry_v1(text, static_cast<std::uint32_t>(text.size() - 1), 64);
  EXPECT_EQ(over.error().message(), "invalid geometry document: geometry metadata limit exceeded");
  auto strict = decode_geometry_v1(R"({"schemaVersion":1,"groups":[],"groups":[]})", 1 << 20, 64);
  // The duplicate `groups` key is a Frame-kind error carrying the frame's strict-metadata text.
  EXPECT_EQ(strict.error().kind(), GeometryDocumentError::Kind::Frame);
  EXPECT_EQ(strict.error().message(),
            "metadata must be a strict JSON object: duplicate metadata key at line 1 column 39");
}

TEST(GeometryCheck, SectionChecks) {
  const std::uint8_t four[4] = {};
  const FrameSection wrong_role{2, SectionDtype::F32, 1, four};
  EXPECT_EQ(check_geometry_section(wrong_role, 1, SectionDtype::F32, 10).error().message(),
            "invalid geometry document: invalid role or dtype for geometry section 1");
  // 2^62 F64 values need 2^65 bytes, past 64 bits.
  const FrameSection overflowing{1, SectionDtype::F64, std::uint64_t{1} << 62, four};
  EXPECT_EQ(check_geometry_section(overflowing, 1, SectionDtype::F64, UINT64_MAX).error().message(),
            "invalid geometry document: section length overflow");
  // Two F32 values need 8 bytes but the view holds 4.
  const FrameSection short_bytes{1, SectionDtype::F32, 2, four};
  EXPECT_EQ(check_geometry_section(short_bytes, 1, SectionDtype::F32, 10).error().message(),
            "invalid geometry document: geometry section count or limit is invalid");
}

}  // namespace
}  // namespace om
