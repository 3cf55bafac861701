// The schema-2 pieces the host cannot reach on their own: the reader's steps on section views,
// the column walks on deep or hostile input, and the table's refusals before any frame exists.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "binary_geometry/geometry_table.h"
#include "binary_geometry/geometry_v2.h"
#include "binary_geometry/source_columns.h"
#include "json/json_reader.h"

namespace om {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

template <class T>
FrameSection view(std::uint16_t role, SectionDtype dtype, const std::vector<T>& v) {
  return {role, dtype, v.size(), {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)}};
}

TEST(GeometryV2, OffsetsCompareCountsWithoutWrapping) {
  const std::vector<std::uint64_t> one{0};
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(read_offsets(view(5, SectionDtype::U64, one), max, 0).ok());
  EXPECT_TRUE(read_offsets(view(5, SectionDtype::U64, one), 0, 0).ok());
  const std::vector<std::uint32_t> ends{0, 3, 3, 7};
  auto r = read_offsets(view(8, SectionDtype::U32, ends), 3, 7);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<std::uint64_t>{0, 3, 3, 7}));
  EXPECT_EQ(read_offsets(view(8, SectionDtype::U32, ends), 3, 8).error().message(),
            "invalid geometry document: geometry offsets of role 8 are invalid");
}

TEST(GeometryV2, TextsAreCheckedOneByOne) {
  // "\xc3" ends one text and "\xa9" begins the next: together valid UTF-8, apart not.
  const std::vector<std::uint8_t> bytes{'a', 0xC3, 0xA9, 'b'};
  const std::vector<std::uint32_t> split{0, 2, 4}, whole{0, 3, 4};
  EXPECT_EQ(read_text_column(view(7, SectionDtype::U8, bytes), view(8, SectionDtype::U32, split), 2)
                .error()
                .detail(),
            "geometry text is not UTF-8");
  EXPECT_TRUE(
      read_text_column(view(7, SectionDtype::U8, bytes), view(8, SectionDtype::U32, whole), 2).ok());
}

TEST(GeometryV2, RepeatedMetadataMemberIsRefusedByTheTypedRead) {
  const std::string meta =
      R"({"meshCount":0,"meshCount":0,"meshGroups":[],"schemaVersion":2,"sourceEntryCount":0,"sourceGroups":[]})";
  std::vector<std::vector<std::uint8_t>> storage(25);
  std::vector<FrameSection> sections;
  for (const SectionRole& r : V2_SECTION_ROLES) {
    const bool offsets = r.role == 5 || r.role == 6 || r.role == 15 || r.role == 8 ||
                         r.role == 10 || r.role == 12 || r.role == 14 || r.role == 18 || r.role == 20;
    auto& s = storage[r.role - 1];
    s.assign(offsets ? binary_frame::dtype_width(r.dtype) : 0, 0);
    sections.push_back({r.role, r.dtype, offsets ? 1u : 0u, s});
  }
  auto r = decode_geometry_v2(meta, sections);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().detail().find("duplicate field `meshCount`"), std::string::npos);
  const std::string good =
      R"({"meshCount":0,"meshGroups":[],"schemaVersion":2,"sourceEntryCount":0,"sourceGroups":[]})";
  EXPECT_TRUE(decode_geometry_v2(good, sections).ok());
}

TEST(SourceColumns, DeepFeaturesAreWalkedWithoutRecursion) {
  // Far deeper than any call stack would take per level; the geometry sits at the bottom.
  std::string text;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) text += "[";
  text += R"({"type":"Point","coordinates":[1,2.5]})";
  for (int i = 0; i < depth; ++i) text += "]";
  auto doc = json::parse(text, {.max_depth = depth + 10});
  ASSERT_TRUE(doc.ok());
  SourceColumns columns;
  const std::string rest = read_source_columns(doc.value().root(), false, columns);
  EXPECT_EQ(columns.structure, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(columns.coordinates, (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(columns.integral, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_NE(rest.find(R"({"type":"Point","coordinates":null})"), std::string::npos);

  auto rest_doc = json::parse(rest, {.max_depth = depth + 10});
  ASSERT_TRUE(rest_doc.ok());
  const std::uint8_t bitmap[1] = {1};
  SourceColumnCursor cursor{columns.structure, columns.coordinates, bitmap};
  RestoredFeature back = restore_source_columns(rest_doc.value().root(), cursor);
  ASSERT_FALSE(back.refusal);
  EXPECT_NE(back.text.find(R"({"type":"Point","coordinates":[1,2.5]})"), std::string::npos);
}

TEST(SourceColumns, IntegerLiteralsOutsideSixtyFourBitsStayInTheText) {
  auto doc = json::parse(
      R"({"type":"MultiPoint","coordinates":[[-0,1],[100000000000000000000000,2]]})");
  ASSERT_TRUE(doc.ok());
  SourceColumns columns;
  const std::string rest = read_source_columns(doc.value().root(), true, columns);
  EXPECT_EQ(columns.structure, (std::vector<std::uint32_t>{0}));
  // The value stays where it was (a literal past 64 bits reads as a double, written as one).
  EXPECT_NE(rest.find(R"("coordinates":[[-0.0,1],[1e+23,2]])"), std::string::npos) << rest;
}

TEST(GeometryTable, TextColumnOverflowIsRefusedBeforeAppending) {
  TextColumn column;
  ASSERT_TRUE(GeometryTable::push_text(column, "abc").ok());
  // The bound is checked on the length alone, before a byte is read: a view whose length claims
  // the rest of the 32-bit range plus one is refused without touching its bytes.
  const std::string_view claimed(column.bytes.data(), std::size_t{std::numeric_limits<std::uint32_t>::max()} - 2);
  auto r = GeometryTable::push_text(column, claimed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "text column overflow");
  EXPECT_EQ(column.bytes, "abc");
  EXPECT_EQ(column.ends, (std::vector<std::uint32_t>{0, 3}));
}

TEST(GeometryTable, MeshOffsetOverflow) {
  GeometryTable t(false);
  ASSERT_TRUE(t.open_mesh_group("geometries").ok());
  ASSERT_TRUE(t.push_mesh("a", std::numeric_limits<std::uint64_t>::max(), 0, std::nullopt).ok());
  auto r = t.push_mesh("b", 1, 0, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "mesh offset overflow");
}

}  // namespace
}  // namespace om
