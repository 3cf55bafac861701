#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "surface_archive/surface_result.h"
#include "surface_archive/surface_schema2.h"

namespace om::surface_archive {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two surfaces of 2 × 1 and 1 × 1 cells, i16 values with one clear bit.
SurfaceResultColumns two_surfaces() {
  SurfaceResultColumns c;
  c.root_json = R"({"min-legend":0})";
  c.ids = {"a", "b"};
  c.origin = {{0, 0, 0}, {1, 2, 3}};
  c.u_axis = {{1, 0, 0}, {1, 0, 0}};
  c.v_axis = {{0, 0, 1}, {0, 0, 1}};
  c.grid_size = {0.5, 1};
  c.area = {1, 2};
  c.mean = {3, 4};
  c.peak = {5, 6};
  c.nu = {2, 1};
  c.nv = {1, 1};
  c.value_offsets = {0, 2, 3};
  c.values = I16Values{{250, -7, 12}, {0b101}, 100};
  c.cell_area = {0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  c.cell_area_state = {2, 0};
  c.cell_tris_state = {0, 0};
  c.has_extra_fields = {0, 0};
  return c;
}

SurfaceResultColumns read_back(const RawBuffer& frame) {
  auto r = read_surface_result(frame.span(), SurfaceReadLimits{});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return std::get<SurfaceResultColumns>(std::move(r).value());
}

TEST(SurfaceSchema2, ColumnsRoundTripInTheirOwnDtype) {
  const SurfaceResultColumns c = two_surfaces();
  auto frame = encode_surface_schema2(c);
  ASSERT_TRUE(frame.ok()) << frame.error().message();
  const SurfaceResultColumns back = read_back(frame.value());
  EXPECT_EQ(back.ids, c.ids);
  EXPECT_EQ(back.value_offsets, c.value_offsets);
  const auto& v = std::get<I16Values>(back.values);
  EXPECT_EQ(v.divisor, 100u);
  EXPECT_EQ(v.valid, std::vector<std::uint8_t>{0b101});
  // The cleared cell is written as 0; the others keep their raw integers.
  EXPECT_EQ(v.values, (std::vector<std::int16_t>{250, 0, 12}));
  EXPECT_EQ(back.cell_area_state, (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(back.cell_area[0], 0.5f);
  EXPECT_TRUE(std::isnan(back.cell_area[1]));
  EXPECT_EQ(back.origin[1], (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(back.peak, c.peak);
}

// The rows the route refuses are refused before writing, with the route's texts, surface by
// surface: a frame that reads back only as an error is never returned.
TEST(SurfaceSchema2, RowsTheRouteRefusesAreNotWritten) {
  struct Case {
    double grid_size, area, mean, peak;
    const char* message;
  } cases[] = {
      {0.0, 1, 1, 1, "surface b grid-size must be positive"},
      {-0.0, 1, 1, 1, "surface b grid-size must be positive"},
      {kNaN, 1, 1, 1, "surface b grid-size must be a finite number"},
      {1, kNaN, 1, 1, "surface b area must be a finite number"},
      {1, 1, INFINITY, 1, "surface b mean must be a finite number"},
      {1, 1, 1, -INFINITY, "surface b peak must be a finite number"},
  };
  for (const Case& k : cases) {
    SurfaceResultColumns c = two_surfaces();
    c.grid_size[1] = k.grid_size;
    c.area[1] = k.area;
    c.mean[1] = k.mean;
    c.peak[1] = k.peak;
    auto frame = encode_surface_schema2(c);
    ASSERT_FALSE(frame.ok()) << k.message;
    EXPECT_EQ(frame.error().message(), k.message);
  }
}

// The self-check comes first: a frame the decoder refuses names the decoder's fault even when a
// row is bad too.
TEST(SurfaceSchema2, TheDecoderRefusesBeforeTheRowChecks) {
  SurfaceResultColumns c = two_surfaces();
  c.root_json = R"({"output":1})";
  c.area[0] = kNaN;
  auto frame = encode_surface_schema2(c);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().message(),
            "binary surface result is invalid: an attribute shadows a reserved result field");
}

TEST(SurfaceSchema2, BitmapsAndTheValueSection) {
  EXPECT_EQ(triangle_mask_bitmap(std::vector<std::uint8_t>{1, 0, 7, 0, 0, 0, 0, 0, 1}),
            (std::vector<std::uint8_t>{0b101, 0b1}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(cell_area_bitmap(std::vector<float>{nan, 0.0f, -1.0f}), std::vector<std::uint8_t>{0b110});
  // f16: NaN becomes 0 with its bit clear; infinities are values.
  const SurfaceValues halves = F16Values{{0x7E00, 0x7C00, 0x8000, 0xFC01}};
  const ValueSection s = value_section_bytes(halves);
  EXPECT_EQ(s.dtype, binary_frame::SectionDtype::F16);
  EXPECT_EQ(s.bytes, (std::vector<std::uint8_t>{0, 0, 0x00, 0x7C, 0x00, 0x80, 0, 0}));
  EXPECT_EQ(validity_bitmap(halves), std::vector<std::uint8_t>{0b0110});
}

// The bitmap against the one validity rule, cell by cell, for lengths around the eight-cell
// bytes and a NaN (of either sign and any payload) in every position class.
TEST(Schema2Sections, ValidityBitmapFollowsTheCellRule) {
  for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 64, 67}) {
    F32Values f32;
    F64Values f64;
    for (std::size_t i = 0; i < n; ++i) {
      const bool hole = i % 3 == 0 || i % 7 == 5;
      f32.values.push_back(hole ? (i % 2 ? -std::numeric_limits<float>::quiet_NaN()
                                         : std::bit_cast<float>(0x7F800001u))
                                : static_cast<float>(i) - 3.5f);
      f64.values.push_back(hole ? std::bit_cast<double>(0xFFF8000000000123ull)
                                : (i % 5 == 0 ? std::numeric_limits<double>::infinity() : 0.25 * static_cast<double>(i)));
    }
    for (const SurfaceValues& values : {SurfaceValues{f32}, SurfaceValues{f64}}) {
      const std::vector<std::uint8_t> bits = validity_bitmap(values);
      ASSERT_EQ(bits.size(), (n + 7) / 8);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(((bits[i / 8] >> (i % 8)) & 1u) != 0, surface_value_is_valid(values, i)) << n << " " << i;
      }
      for (std::size_t i = n; i < 8 * bits.size(); ++i) EXPECT_EQ((bits[i / 8] >> (i % 8)) & 1u, 0u);
    }
  }
}

}  // namespace
}  // namespace om::surface_archive
