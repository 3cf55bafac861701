/*
 * Checks the schema 2 read route for surface results and the helpers it rests on, using frames
 * built by hand. schema2 assembles a one-surface frame of thirteen sections with binary_frame's
 * writer, and read_columns decodes it with read_surface_result and takes the columns alternative
 * of the result. The route tests check that each value dtype is kept as sent, that missing cells
 * come back as fixed NaN patterns, and that the section helpers widen and narrow exactly. The
 * layout test checks when gather_cell_column can reuse its buffer, and the fields test checks the
 * exact text surface_fields_json writes from the columns.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "binary_frame/frame_writer.h"
#include "surface_archive/surface_fields.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_archive/surface_layout.h"
#include "surface_archive/surface_result.h"

namespace om::surface_archive {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

// Appends the bytes of v in host byte order by growing the vector and copying into the new tail,
// so no unaligned store is made.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

// Copies the characters of s as bytes, with no terminator added.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A schema 2 frame of one surface "a" of 3 × 1 cells with the given value section.
std::vector<std::uint8_t> schema2(SectionDtype dtype, const std::vector<std::uint8_t>& values,
                                  std::uint8_t valid, const char* extra_meta = "") {
  // Payloads for the one surface: the id text "a" with end offsets [0, 1], the 3 × 1 size pair,
  // one flag byte, nine place doubles whose first three (-0.0, 0, 0) are the origin, and four row
  // doubles.
  std::vector<std::uint8_t> ids = bytes_of("a"), id_ends, sizes, flags = {0}, place, rows;
  // empty feeds the sections with no entries, and zero_end is an offsets list holding only 0,
  // which is the form of an offsets list for zero items.
  std::vector<std::uint8_t> empty, zero_end;
  put(id_ends, std::uint32_t{0});
  put(id_ends, std::uint32_t{1});
  put(zero_end, std::uint32_t{0});
  put(sizes, std::uint32_t{3});
  put(sizes, std::uint32_t{1});
  for (double v : {-0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}) put(place, v);
  for (double v : {0.5, 2.0, 3.0, 4.0}) put(rows, v);
  // One validity byte is enough for three cells; bit i set marks cell i valid, so 0b101 leaves the
  // middle cell missing.
  const std::vector<std::uint8_t> validity = {valid};
  // Each entry gives a section id, a dtype, an element count and the bytes. The value section
  // holds 3 entries, one per cell of the 3 × 1 surface, in whatever dtype the caller chose.
  const std::vector<FrameSection> sections = {
      {1, dtype, 3, values},       {2, SectionDtype::U8, 1, validity},
      {8, SectionDtype::U8, 1, ids}, {9, SectionDtype::U32, 2, id_ends},
      {10, SectionDtype::U32, 2, sizes}, {11, SectionDtype::U8, 1, flags},
      {12, SectionDtype::F64, 9, place}, {13, SectionDtype::F64, 4, rows},
      {14, SectionDtype::U8, 0, empty}, {15, SectionDtype::U32, 1, zero_end},
      {16, SectionDtype::F64, 0, empty}, {17, SectionDtype::U8, 0, empty},
      {18, SectionDtype::U32, 1, zero_end}};
  // extra_meta is placed just before the closing brace, so it must begin with a comma, as in
  // ,"valueDivisor":100.
  const std::string meta = std::string(R"({"schemaVersion":2,"surfaceCount":1,"aggregates":false,)") +
                           R"("buildingCount":0,"warningCount":0)" + extra_meta + "}";
  // write_frame needs the canonical total length in advance, so that length is first computed from
  // the same meta and sections.
  auto total = binary_frame::canonical_frame_length(meta.size(), sections);
  auto frame = binary_frame::write_frame(4, meta, sections, total.value());
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // that return void.
  EXPECT_TRUE(frame.ok());
  const auto span = frame.value().span();
  return {span.begin(), span.end()};
}

// Uses the default read limits. std::get throws if the frame decodes to the other alternative of
// the result variant.
SurfaceResultColumns read_columns(const std::vector<std::uint8_t>& doc) {
  auto r = read_surface_result(doc, SurfaceReadLimits{});
  // error() is only read on the branch where r failed.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return std::get<SurfaceResultColumns>(std::move(r).value());
}

TEST(SurfaceFrameRoute, ValuesKeepTheirWireDtype) {
  std::vector<std::uint8_t> f16;
  for (int h : {0x3C00, 0x0000, 0xC000}) put(f16, static_cast<std::uint16_t>(h));  // 1, missing, -2
  const SurfaceResultColumns a = read_columns(schema2(SectionDtype::F16, f16, 0b101));
  const auto& v = std::get<F16Values>(a.values).values;
  // The cleared cell reads back as 0x7E00, the f16 quiet NaN, whatever its wire bits were. The
  // valid cells keep their raw halves.
  EXPECT_EQ(v, (std::vector<std::uint16_t>{0x3C00, 0x7E00, 0xC000}));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.origin[0][0]), 0u);  // -0.0 stored as +0.0
  // Without extra meta, no fields text is kept and the root is the empty object.
  EXPECT_FALSE(a.fields_json.has_value());
  EXPECT_EQ(a.root_json, "{}");

  std::vector<std::uint8_t> i16;
  for (int x : {2550, 0, -7}) put(i16, static_cast<std::int16_t>(x));
  // The valueDivisor member of the meta becomes the divisor of the I16 values.
  const SurfaceResultColumns b =
      read_columns(schema2(SectionDtype::I16, i16, 0b101, R"(,"valueDivisor":100)"));
  const auto& iv = std::get<I16Values>(b.values);
  EXPECT_EQ(iv.values, (std::vector<std::int16_t>{2550, 0, -7}));
  EXPECT_EQ(iv.valid, (std::vector<std::uint8_t>{0b101}));
  EXPECT_EQ(iv.divisor, 100u);
  // surface_values_at divides the raw integer by the divisor: 2550 / 100 = 25.5.
  EXPECT_EQ(surface_values_at(b.values, 0), 25.5);

  std::vector<std::uint8_t> f32;
  for (float x : {1.0f, 0.0f, 2.0f}) put(f32, x);
  const SurfaceResultColumns c = read_columns(schema2(SectionDtype::F32, f32, 0b101));
  // In F32, the cleared middle cell holds the quiet NaN 0x7FC00000 rather than its wire 0.0f.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<F32Values>(c.values).values[1]), 0x7FC00000u);
  // Every cell area read from this frame is that same NaN.
  for (float x : c.cell_area) EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0x7FC00000u);
}

TEST(SurfaceFrameRoute, SectionHelpers) {
  std::vector<std::uint8_t> f16, i16, f64, u32;
  for (int h : {0x3555, 0x8001, 0x7C00, 0x7E01}) put(f16, static_cast<std::uint16_t>(h));
  for (int x : {-3, 32767}) put(i16, static_cast<std::int16_t>(x));
  for (double x : {0.1, -0.0}) put(f64, x);
  put(u32, std::uint32_t{7});
  const FrameSection h{1, SectionDtype::F16, 4, f16}, i{1, SectionDtype::I16, 2, i16},
      d{1, SectionDtype::F64, 2, f64}, u{1, SectionDtype::U32, 1, u32};
  // 0x3555 is the half just below 1/3. Getting exactly 0.333251953125 shows the widening is exact.
  EXPECT_EQ(section_value_f64(h, 0), 0.333251953125);
  // 0x8001 is the negative subnormal of smallest magnitude, -2^-24.
  EXPECT_EQ(section_value_f64(h, 1), -std::ldexp(1.0, -24));
  EXPECT_EQ(section_value_f64(h, 2), INFINITY);
  EXPECT_TRUE(std::isnan(section_value_f64(h, 3)));
  EXPECT_EQ(section_value_f64(i, 0), -3.0);  // no divisor
  EXPECT_EQ(section_value_f64(d, 0), 0.1);
  // U32 is not taken as a value dtype, so the helper gives NaN instead of 7.
  EXPECT_TRUE(std::isnan(section_value_f64(u, 0)));
  const std::vector<std::uint8_t> bits = {0b01};
  // Narrows each value to float and puts NaN wherever its bit in bits is clear. With 0b01, cell 0
  // gives 0.1f, and cell 1 gives NaN even though its wire value is -0.0.
  const std::vector<float> col = section_f32_column(d, bits, 2);
  EXPECT_EQ(col[0], 0.1f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(col[1]), 0x7FC00000u);
}

TEST(SurfaceLayout, TheValuesBufferIsHandedOverWhenTheSpansTileIt) {
  std::vector<double> buffer = {1, 2, 3, 4, 5};
  buffer.shrink_to_fit();
  const double* data = buffer.data();
  // The spans cover [0, 2) and [2, 5) of the five-value buffer in order with nothing skipped, so
  // the buffer itself becomes the column and keeps its data pointer.
  const ColumnSpan tiled[] = {{true, 0, 2, 2}, {true, 2, 5, 3}};
  const std::vector<double> column = gather_cell_column(std::move(buffer), tiled);
  EXPECT_EQ(column.data(), data);

  std::vector<double> again = {9, 9, 1, 2, 3};
  // The first span skips two leading values, the absent span fills two cells with the missing
  // value, and the last span takes one value. The result is the copy [1, 2, missing, missing, 3].
  const ColumnSpan gaps[] = {{true, 2, 4, 2}, {false, 0, 0, 2}, {true, 4, 5, 1}};
  const std::vector<double> copied = gather_cell_column(std::move(again), gaps);
  ASSERT_EQ(copied.size(), 5u);
  EXPECT_EQ(copied[0], 1);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(copied[2]), kMissingF64Bits);
  EXPECT_EQ(copied[4], 3);
}

TEST(SurfaceFields, WrittenFromTheColumnsInTheCanonicalLayout) {
  SurfaceResultColumns c;
  // The first id holds a quote and a newline, which the expected text shows escaped. The second id
  // is non-ASCII and appears unchanged.
  c.ids = {"a\"\n", "é"};
  c.origin = {{0, 0, 0}, {1e-7, 0, 0}};
  c.u_axis = c.v_axis = {{1, 0, 0}, {0, 1, 0}};
  c.grid_size = {0.5, 1};
  // The NaN area of surface b is written as null. The expected text also shows whole doubles with
  // ".0", 1e16 as 1e+16 and 1e-7 kept as written.
  c.area = {2, NAN};
  c.mean = {3.25, 1};
  c.peak = {1e16, 1};
  c.nu = {2, 1};
  c.nv = {1, 1};
  // State 2 writes "cell-area":0 for surface a, while state 1 leaves the member out for surface b.
  c.cell_area_state = {2, 1};
  EXPECT_EQ(surface_fields_json(c).view(),
            R"([["a\"\n",{"origin":[0.0,0.0,0.0],"u-axis":[1.0,0.0,0.0],"v-axis":[1.0,0.0,0.0],)"
            R"("grid-size":0.5,"area":2.0,"mean":3.25,"peak":1e+16,"nu":2,"nv":1,"cell-area":0}],)"
            R"(["é",{"origin":[1e-7,0.0,0.0],"u-axis":[0.0,1.0,0.0],"v-axis":[0.0,1.0,0.0],)"
            R"("grid-size":1.0,"area":null,"mean":1.0,"peak":1.0,"nu":1,"nv":1}]])");
  // When fields_json is set, its text is handed back as a view over the same storage instead of
  // being rebuilt, which the pointer comparison checks.
  c.fields_json = "[]";
  EXPECT_EQ(surface_fields_json(c).view().data(), c.fields_json->data());
}

}  // namespace
}  // namespace om::surface_archive
