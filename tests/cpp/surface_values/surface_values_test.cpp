/*
 * Checks surface value columns. Every binary16 pattern is widened and compared with a NumPy table
 * along five paths: the soft path, the hardware path, a wire view, an owned column read per cell,
 * and the bulk f64 conversion. It also checks the refusal messages of wire_values_new, per-cell
 * reads and validity for each dtype, and how concat_surface_values picks a result dtype and
 * splices i16 validity bitmaps. Wire views are built over borrowed byte spans; owned columns are
 * SurfaceValues variants. An i16 cell reads as its value divided by the divisor, and a cleared
 * bitmap bit reads as the kMissingF64Bits pattern.
 */
#include "surface_values/surface_values.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/half_float.h"
#include "support/repository_files.h"

namespace om {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes le_bytes(std::initializer_list<T> values) {
  // The buffer holds count times sizeof(T) bytes, e.g. three int16 values give 6 bytes, copied in
  // host representation by memcpy.
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Comparing bit patterns tells -0.0 from 0.0 and matches the missing marker exactly, which a
// double equality test cannot do when the marker is a NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// NumPy's widening of every binary16 pattern (float32 bits), written by make_f16_table.py.
std::vector<std::uint32_t> numpy_table() {
  const std::string path =
      (test_files::repository_root() / "tests/cpp/surface_values/f16_widened.bin.gz").string();
  gzFile f = gzopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  std::vector<std::uint32_t> table(65536);
  // gzread returns the number of decompressed bytes, so a complete table is 65536 entries of 4
  // bytes, 262144 in all.
  const int n = gzread(f, table.data(), static_cast<unsigned>(table.size() * 4));
  gzclose(f);
  EXPECT_EQ(n, 65536 * 4);
  return table;
}

// NaNs agree in sign and payload; the instruction sets the quiet bit, which is not compared.
void expect_same_widening(double got, std::uint32_t want_bits, std::uint32_t pattern) {
  const float want = std::bit_cast<float>(want_bits);
  if (std::isnan(want)) {
    ASSERT_TRUE(std::isnan(got)) << pattern;
    // The result is narrowed back to float so its sign and mantissa bits line up with the table's
    // float32 layout.
    const auto g = std::bit_cast<std::uint32_t>(static_cast<float>(got));
    ASSERT_EQ(g & 0x80000000u, want_bits & 0x80000000u) << pattern;
    ASSERT_EQ(g & 0x003FFFFFu, want_bits & 0x003FFFFFu) << pattern;
  } else {
    // Outside NaNs the widened value must match bit for bit, signed zeros included.
    ASSERT_EQ(bits(got), bits(static_cast<double>(want))) << pattern;
  }
}

TEST(SurfaceValues, EveryHalfPatternOnBothPathsMatchesNumPy) {
  const std::vector<std::uint32_t> table = numpy_table();
  Bytes raw(65536 * 2);
  F16Values owned;
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const auto p = static_cast<std::uint16_t>(h);
    std::memcpy(&raw[2 * h], &p, 2);
    owned.values.push_back(p);
  }
  // The wire view borrows raw, with divisor 1 and no bitmap, since f16 cells carry no validity
  // bits.
  auto view = wire_values_new("f16", raw, 1, std::nullopt);
  ASSERT_TRUE(view.ok());
  const SurfaceValues column = owned;
  for (std::uint32_t h = 0; h < 65536; ++h) {
    expect_same_widening(static_cast<double>(f16_to_f32_soft(static_cast<std::uint16_t>(h))), table[h], h);
    // The hardware conversion is only checked on machines that report half-float support.
    if (half_float_hardware()) {
      expect_same_widening(static_cast<double>(f16_to_f32(static_cast<std::uint16_t>(h))), table[h], h);
    }
    expect_same_widening(wire_values_at(view.value(), h), table[h], h);
    expect_same_widening(surface_values_at(column, h), table[h], h);
  }
  const std::vector<double> all = surface_values_to_f64(column);
  for (std::uint32_t h = 0; h < 65536; ++h) expect_same_widening(all[h], table[h], h);
}

TEST(SurfaceValues, WireViewRefusals) {
  const Bytes six(6), twenty(20), one(1), two(2), three(3);
  struct Case {
    const char* dtype;
    const Bytes* values;
    std::uint32_t divisor;
    const Bytes* valid;
    const char* error;  // null: accepted
  } cases[] = {
      {"f32", &six, 1, nullptr, "f32 values need a multiple of 4 bytes"},
      {"f64", &twenty, 1, nullptr, "f64 values need a multiple of 8 bytes"},
      {"f64", &six, 0, nullptr, "f64 values need a multiple of 8 bytes"},
      {"f64", &twenty, 0, nullptr, "f64 values need a multiple of 8 bytes"},
      {"f16", &twenty, 0, nullptr, "the value divisor must be at least 1"},
      {"F32", &six, 1, nullptr, "unknown value dtype \"F32\""},
      {"a\"b", &six, 1, nullptr, "unknown value dtype \"a\\\"b\""},
      {"i16", &twenty, 1, &one, "i16 values need a validity bitmap with one bit per cell"},
      {"i16", &twenty, 1, nullptr, "i16 values need a validity bitmap with one bit per cell"},
      {"i16", &twenty, 1, &two, nullptr},
      {"i16", &twenty, 1, &three, nullptr},
      {"f32", &twenty, 1, nullptr, nullptr},
      {"f32", &twenty, 1, &one, nullptr},
  };
  // Case order shows the checks' precedence. Six bytes of f64 with divisor 0 report the size
  // error, so byte count is checked before divisor. Twenty bytes of i16 are 10 cells and need 2
  // bitmap bytes: one byte or none is refused, while three bytes are accepted.
  for (const Case& c : cases) {
    std::optional<std::span<const std::uint8_t>> valid;
    if (c.valid) valid = std::span<const std::uint8_t>(*c.valid);
    auto got = wire_values_new(c.dtype, *c.values, c.divisor, valid);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.dtype;
      EXPECT_EQ(got.error(), c.error);
    } else {
      EXPECT_TRUE(got.ok()) << c.dtype << ": " << got.error();
    }
  }
}

TEST(SurfaceValues, CellsOfEachDtype) {
  const Bytes i16 = le_bytes<std::int16_t>({-32768, 7, 100});
  const Bytes bitmap = {0b101};
  auto view = wire_values_new("i16", i16, 100, std::span<const std::uint8_t>(bitmap));
  ASSERT_TRUE(view.ok());
  // Cell 0 reads -32768 / 100 = -327.68. Bitmap 0b101 clears bit 1, so cell 1 reads as missing.
  EXPECT_EQ(wire_values_at(view.value(), 0), -327.68);
  EXPECT_EQ(bits(wire_values_at(view.value(), 1)), kMissingF64Bits);
  EXPECT_EQ(wire_values_at(view.value(), 2), 1.0);

  const Bytes f16 = le_bytes<std::uint16_t>({0x7C00, 0x7E00, 0x0001});
  auto half = wire_values_new("f16", f16, 1, std::nullopt);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(wire_values_at(half.value(), 0), INFINITY);
  EXPECT_TRUE(std::isnan(wire_values_at(half.value(), 1)));
  // Pattern 0x0001 is the smallest subnormal, 2^-24.
  EXPECT_EQ(wire_values_at(half.value(), 2), std::ldexp(1.0, -24));

  const SurfaceValues owned = F16Values{{0x7C00, 0x7E00, 0x0001, 0xFC00, 0xFE01}};
  const bool want_valid[] = {true, false, true, true, false};
  // The NaN patterns 0x7E00 and 0xFE01 are invalid, while both infinities count as valid.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(surface_value_is_valid(owned, i), want_valid[i]) << i;

  // Misaligned bytes are read in place.
  Bytes shifted(1 + 16);
  const double pair[] = {1.5, -2.25};
  std::memcpy(shifted.data() + 1, pair, 16);
  // subspan(1) places the two doubles at an odd address.
  auto f64 = wire_values_new("f64", std::span<const std::uint8_t>(shifted).subspan(1), 1, std::nullopt);
  ASSERT_TRUE(f64.ok());
  EXPECT_EQ(wire_values_at(f64.value(), 1), -2.25);

  const SurfaceValues ints = I16Values{{5, 9, -3}, {0b011}, 2};
  // With divisor 2, cell 0 reads 5 / 2 = 2.5. Bitmap 0b011 clears bit 2.
  EXPECT_EQ(surface_values_to_f64(ints)[0], 2.5);
  EXPECT_EQ(bits(surface_values_to_f64(ints)[2]), kMissingF64Bits);
  EXPECT_FALSE(surface_value_is_valid(ints, 2));
  const SurfaceValues floats = F32Values{{NAN, INFINITY}};
  EXPECT_FALSE(surface_value_is_valid(floats, 0));
  EXPECT_TRUE(surface_value_is_valid(floats, 1));
}

TEST(SurfaceValues, ConcatenationKeepsACommonDtype) {
  {
    std::vector<SurfaceValues> none;
    // An empty list yields the alternative at index 3.
    EXPECT_EQ(concat_surface_values(std::move(none)).index(), 3u);
    std::vector<SurfaceValues> empties{F32Values{}, I16Values{}};
    const SurfaceValues got = concat_surface_values(std::move(empties));
    ASSERT_TRUE(std::holds_alternative<F64Values>(got));
    EXPECT_EQ(surface_values_count(got), 0u);
  }
  {
    std::vector<SurfaceValues> parts{F32Values{}, I16Values{{1, 2, 3}, {0b111}, 10}};
    // An empty F32 part does not widen the result away from I16.
    EXPECT_TRUE(std::holds_alternative<I16Values>(concat_surface_values(std::move(parts))));
  }
  {
    std::vector<SurfaceValues> parts{F32Values{{1.5f, NAN}}, F64Values{{3.25}}};
    const SurfaceValues got = concat_surface_values(std::move(parts));
    ASSERT_TRUE(std::holds_alternative<F64Values>(got));
    const auto& v = std::get<F64Values>(got).values;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(v[2], 3.25);
  }
  {
    std::vector<SurfaceValues> parts{I16Values{{15}, {1}, 10}, I16Values{{15, 4}, {0b01}, 100}};
    // The divisors 10 and 100 differ, so the result widens to f64: 15 / 10 = 1.5 and 15 / 100 =
    // 0.15. The second part's bitmap 0b01 clears its second cell.
    const auto v = std::get<F64Values>(concat_surface_values(std::move(parts))).values;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], 0.15);
    EXPECT_EQ(bits(v[2]), kMissingF64Bits);
  }
}

TEST(SurfaceValues, I16ConcatenationPlacesBitsAtRunningOffsets) {
  // 3 + 6 cells: the second bitmap lands on bits 3..8, bits 9..15 stay clear.
  std::vector<SurfaceValues> parts{I16Values{{1, 2, 3}, {0b101}, 7},
                                   I16Values{{4, 5, 6, 7, 8, 9}, {0b110011}, 7}};
  const SurfaceValues got = concat_surface_values(std::move(parts));
  const I16Values& v = std::get<I16Values>(got);
  EXPECT_EQ(v.values, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(v.divisor, 7u);
  ASSERT_EQ(v.valid.size(), 2u);
  const std::uint32_t word = v.valid[0] | (v.valid[1] << 8);
  // The second bitmap is shifted up by 3 cells: 0b101 | (0b110011 << 3) = 5 | 408 = 413. Nine
  // cells fit in two bytes.
  EXPECT_EQ(word, 0b101u | (0b110011u << 3));

  // Byte-aligned appends copy whole bytes and clear what lies past the last cell.
  std::vector<SurfaceValues> aligned{I16Values{std::vector<std::int16_t>(8, 1), {0xFF}, 1},
                                     I16Values{{1, 2}, {0b11}, 1}, I16Values{{3}, {1}, 1}};
  const SurfaceValues joined = concat_surface_values(std::move(aligned));
  // Eight cells fill byte 0. Then 0b11 and the single bit shifted by 2 give 0b111 in byte 1.
  EXPECT_EQ(std::get<I16Values>(joined).valid, (std::vector<std::uint8_t>{0xFF, 0b111}));
  for (std::size_t i = 0; i < 11; ++i) EXPECT_TRUE(surface_value_is_valid(joined, i)) << i;
}

}  // namespace
}  // namespace om
