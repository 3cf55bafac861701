/*
 * Builds a schema-2 surface result by hand and checks that surface_v2_sections lays its table
 * buffers out as eleven sections with roles 8 to 18. verify_surface_frame takes the values and
 * validity sections plus these table sections, and must decode ids, cell spans, aggregates,
 * placements and rows. It must also refuse an extra section, each tightened limit and a duplicate
 * metadata key. A last test encodes the same sections, parses the bytes and decodes and validates
 * the family from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "binary_frame/frame_writer.h"
#include "binary_frame/frame_reader.h"
#include "binary_result/surface.h"
#include "binary_result/surface_v2.h"

namespace om::result {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

// Appends the raw bytes of v in host order.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

// Frame limits at their widest, plus two further bounds at the maximum; the second bound caps
// cells, as max_cells below shows.
const SurfaceLimits kWide{{UINT64_MAX, UINT64_MAX, UINT32_MAX, UINT32_MAX, 64}, UINT64_MAX,
                          UINT64_MAX};

// Two surfaces of 2 and 1 cells, one building, one warning: what the schema-2 writer assembles.
struct Written {
  SurfaceTableBuffers table;
  std::vector<std::uint8_t> values, validity;
  std::string metadata;

  Written() {
    const char* ids[] = {"wall", "roof"};
    const std::uint32_t sizes[][2] = {{2, 1}, {1, 1}};
    for (int i = 0; i < 2; ++i) {
      // Ids are concatenated, and each end offset is the running byte length, here 4 and 8.
      table.id_bytes.insert(table.id_bytes.end(), ids[i], ids[i] + std::strlen(ids[i]));
      put(table.id_ends, static_cast<std::uint32_t>(table.id_bytes.size()));
      put(table.sizes, sizes[i][0]);
      put(table.sizes, sizes[i][1]);
      table.flags.push_back(0);
      // Each surface gets nine placement doubles 0 to 8 and four row doubles 0.5 to 3.5, so every
      // index reads the same numbers.
      for (int k = 0; k < 9; ++k) put(table.placements, double(k));
      for (int k = 0; k < 4; ++k) put(table.rows, double(k) + 0.5);
    }
    // A NaN mean is stored and later written as null.
    EXPECT_TRUE(push_building_aggregate(table, "b1", 1.0, NAN, 3.0).ok());
    const std::string w = "late";
    table.warning_bytes.assign(w.begin(), w.end());
    // The warning ends at byte 4, the length of "late".
    put(table.warning_ends, std::uint32_t{4});
    // Three f32 values, one per cell, all marked valid.
    for (float v : {1.0f, 2.0f, 3.0f}) put(values, v);
    validity = {0b111};
    metadata =
        R"({"schemaVersion":2,"surfaceCount":2,"aggregates":true,"buildingCount":1,)"
        R"("warningCount":1})";
  }

  std::vector<FrameSection> sections() const {
    // The values and validity sections take roles 1 and 2, ahead of the table sections.
    std::vector<FrameSection> s = {{1, SectionDtype::F32, 3, values},
                                   {2, SectionDtype::U8, 1, validity}};
    for (const FrameSection& t : surface_v2_sections(table)) s.push_back(t);
    return s;
  }
};

TEST(SurfaceWriter, TableSectionsInRoleOrder) {
  const Written w;
  const auto s = surface_v2_sections(w.table);
  ASSERT_EQ(s.size(), 11u);
  const SectionDtype dtypes[] = {SectionDtype::U8,  SectionDtype::U32, SectionDtype::U32,
                                 SectionDtype::U8,  SectionDtype::F64, SectionDtype::F64,
                                 SectionDtype::U8,  SectionDtype::U32, SectionDtype::F64,
                                 SectionDtype::U8,  SectionDtype::U32};
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Table roles run 8 to 18 in list order.
    EXPECT_EQ(s[i].role, 8 + i);
    EXPECT_EQ(s[i].dtype, dtypes[i]);
    // Each section's byte length equals its count times the width of its dtype.
    EXPECT_EQ(s[i].count * binary_frame::dtype_width(s[i].dtype), s[i].bytes.size());
  }
  EXPECT_EQ(w.table.building_count, 1u);
  EXPECT_TRUE(w.table.aggregates);
  EXPECT_EQ(s[7].count, 2u);  // building id ends: 0, 2
  EXPECT_EQ(s[8].count, 3u);  // area, mean, peak
}

TEST(SurfaceWriter, VerifyAcceptsWhatTheWriterGives) {
  const Written w;
  const auto sections = w.sections();
  auto r = verify_surface_frame(w.metadata, sections, kWide);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const DecodedSurfaces& d = r.value();
  EXPECT_EQ(d.schema_version, 2);
  EXPECT_EQ(d.cell_count, 3u);
  ASSERT_EQ(d.spans.size(), 2u);
  // The second surface starts after the first surface's two cells.
  EXPECT_EQ(d.spans[1].start, 2u);
  const auto& t = std::get<SurfaceTable>(d.metadata);
  EXPECT_EQ(t.surface_ids, (std::vector<std::string>{"wall", "roof"}));
  EXPECT_EQ(surface_aggregates_json(t),
            R"({"aggregates":{"buildings":{"b1":{"area":1.0,"mean":null,"peak":3.0}}},)"
            R"("warnings":["late"]})");
  // Index 1 reads the second surface's block: the ninth placement value 8.0 and the fourth row
  // value 3.5.
  EXPECT_EQ(surface_placement_at(t.placements, 1)[8], 8.0);
  EXPECT_EQ(surface_row_at(t.rows, 1)[3], 3.5);
}

TEST(SurfaceWriter, VerifyRefusesOneSectionTooMany) {
  const Written w;
  auto sections = w.sections();
  const std::vector<std::uint8_t> extra = {0};
  // Role 19 is one past the table's last role.
  sections.push_back({19, SectionDtype::U8, 1, extra});
  auto r = verify_surface_frame(w.metadata, sections, kWide);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "result roles or dtypes do not match the family contract");
  // Past eighteen sections the list is refused before its metadata is read.
  while (sections.size() < 19) sections.push_back({20, SectionDtype::U8, 1, extra});
  EXPECT_EQ(verify_surface_frame("not json", sections, kWide).error().message(),
            "result shape or length exceeds its bound");
}

TEST(SurfaceWriter, VerifyLimitsAndStrictMetadata) {
  const Written w;
  const auto sections = w.sections();
  SurfaceLimits tight = kWide;
  // Thirteen sections exceed a limit of twelve.
  tight.frame.max_sections = 12;
  EXPECT_EQ(verify_surface_frame(w.metadata, sections, tight).error().message(),
            "result shape or length exceeds its bound");
  tight = kWide;
  // One byte short of the metadata length.
  tight.frame.max_metadata_bytes = static_cast<std::uint32_t>(w.metadata.size() - 1);
  EXPECT_EQ(verify_surface_frame(w.metadata, sections, tight).error().message(),
            "result shape or length exceeds its bound");
  tight = kWide;
  // The values section alone has three elements.
  tight.frame.max_elements_per_section = 2;
  EXPECT_EQ(verify_surface_frame(w.metadata, sections, tight).error().message(),
            "result shape or length exceeds its bound");
  tight = kWide;
  // Three cells exceed a cap of two.
  tight.max_cells = 2;
  EXPECT_EQ(verify_surface_frame(w.metadata, sections, tight).error().message(),
            "result shape or length exceeds its bound");
  // The aggregates key is appended a second time before the closing brace.
  const std::string repeated = w.metadata.substr(0, w.metadata.size() - 1) + R"(,"aggregates":true})";
  EXPECT_EQ(verify_surface_frame(repeated, sections, kWide).error().message(),
            "metadata must be a strict JSON object: duplicate metadata key at line 1 column 101");
}

TEST(SurfaceWriter, VerifiedFrameDecodesFromItsWrittenBytes) {
  const Written w;
  const auto sections = w.sections();
  // Only the frame part of the limits applies when encoding.
  auto bytes = binary_frame::encode_surface_frame(w.metadata, sections, kWide.frame);
  ASSERT_TRUE(bytes.ok());
  auto parsed = binary_frame::parse_frame(bytes.value().span(), kWide.frame);
  ASSERT_TRUE(parsed.ok());
  auto view = decode_surfaces_family(parsed.value(), UINT64_MAX, UINT64_MAX);
  ASSERT_TRUE(view.ok()) << view.error().message();
  // None of the written sections carries a cell area, so the view has none.
  EXPECT_FALSE(view.value().cell_area.has_value());
  EXPECT_EQ(view.value().values.count, 3u);
  // A bound of 3 fits the three cells, and 2 is refused.
  EXPECT_TRUE(validate_surfaces_family(parsed.value(), 3, 0).ok());
  EXPECT_EQ(validate_surfaces_family(parsed.value(), 2, 0).error().message(),
            "result shape or length exceeds its bound");
}

}  // namespace
}  // namespace om::result
