/*
 * Exercises the shared checks that every result family relies on. A numeric values section and its
 * validity bitmap are checked for role, dtype, count, divisor range, bitmap length and trailing
 * bits, zero-filled missing cells and finite present values. The tests also cover reading and
 * writing the schema version, reading attributes and refusing reserved names, the surface family's
 * section count, and the fixed text of result errors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_result/result_contract.h"

namespace om::result {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

template <class T>
std::vector<std::uint8_t> lanes(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Builds a values section and a bitmap section over its own bytes, with roles 1 and 2 unless a
// test changes them. check returns "ok" or the refusal message, so each case compares as one
// string.
struct Pair {
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> bitmap;
  SectionDtype dtype;
  std::uint16_t values_role = 1;
  std::uint16_t bitmap_role = 2;

  std::string check(std::uint64_t cells, std::optional<std::uint32_t> divisor) const {
    const auto width = binary_frame::dtype_width(dtype);
    // The element count is derived from the byte length: two i16 values are 4 bytes over width 2,
    // giving 2.
    const FrameSection v{values_role, dtype, values.size() / width, values};
    const FrameSection b{bitmap_role, SectionDtype::U8, bitmap.size(), bitmap};
    auto r = check_numeric_values_section(v, b, cells, divisor);
    return r.ok() ? "ok" : r.error().message();
  }
};

const std::string kDivisorRange =
    "result metadata is invalid: i16 values require valueDivisor in 1..=1000000";
const std::string kDivisorFloat =
    "result metadata is invalid: valueDivisor is only valid for i16 values";
const std::string kValidity = "validity bitmap length or trailing bits are invalid";
const std::string kMissing = "missing result values must use canonical zero data";
const std::string kNonFinite = "a valid numeric result value is not finite";
const std::string kContract = "result roles or dtypes do not match the family contract";

TEST(NumericValues, DivisorRules) {
  // i16 values need a divisor from 1 to 1000000 inclusive: absent, 0 and 1000001 are refused, and
  // floats refuse any divisor at all.
  const Pair i16{lanes<std::int16_t>({5, -3}), {0b11}, SectionDtype::I16};
  EXPECT_EQ(i16.check(2, std::nullopt), kDivisorRange);
  EXPECT_EQ(i16.check(2, 0), kDivisorRange);
  EXPECT_EQ(i16.check(2, 1000001), kDivisorRange);
  EXPECT_EQ(i16.check(2, 1), "ok");
  EXPECT_EQ(i16.check(2, 1000000), "ok");
  const Pair f32{lanes<float>({1.5f, 2}), {0b11}, SectionDtype::F32};
  EXPECT_EQ(f32.check(2, 10), kDivisorFloat);
  EXPECT_EQ(f32.check(2, std::nullopt), "ok");
}

TEST(NumericValues, BitmapLengthAndTrailingBits) {
  std::vector<double> ten(10, 1.0);
  // Ten cells need two bitmap bytes; 0x03 in the second byte marks cells 8 and 9, leaving no bit
  // set past the last cell.
  Pair p{lanes(ten), {0xFF, 0x03}, SectionDtype::F64};
  EXPECT_EQ(p.check(10, std::nullopt), "ok");
  p.bitmap = {0xFF, 0x07};  // bit 2 of the second byte: cell 10 does not exist
  EXPECT_EQ(p.check(10, std::nullopt), kValidity);
  // A third byte is one byte too many for ten cells.
  p.bitmap = {0xFF, 0x03, 0x00};
  EXPECT_EQ(p.check(10, std::nullopt), kValidity);
  p.bitmap = {0xFF, 0x03};
  // A bitmap under the wrong role draws the validity refusal, not the contract one.
  p.bitmap_role = 3;
  EXPECT_EQ(p.check(10, std::nullopt), kValidity);
  // No cells: an empty bitmap passes.
  EXPECT_EQ((Pair{{}, {}, SectionDtype::F32}).check(0, std::nullopt), "ok");
}

TEST(NumericValues, MissingCellsAreZeroAndPresentFloatsFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Pair pair;
    std::string expected;
  };
  // In each case the bitmap marks cell 1 missing unless it is 0b11. A missing cell must be
  // all-zero bits, so NaN and -0.0 fail while +0.0 passes; a present value must be finite, and any
  // i16 bit pattern counts as finite.
  const std::vector<Case> cases = {
      {"missing f64 as NaN", {lanes<double>({1.0, nan}), {0b01}, SectionDtype::F64}, kMissing},
      {"missing f64 as -0.0", {lanes<double>({1.0, -0.0}), {0b01}, SectionDtype::F64}, kMissing},
      {"missing f64 as zero", {lanes<double>({1.0, 0.0}), {0b01}, SectionDtype::F64}, "ok"},
      {"present f64 infinity", {lanes<double>({1.0, inf}), {0b11}, SectionDtype::F64}, kNonFinite},
      {"present f64 max", {lanes<double>({1.0, 1.7976931348623157e308}), {0b11}, SectionDtype::F64},
       "ok"},
      {"present f32 -inf", {lanes<float>({-INFINITY, 0}), {0b01}, SectionDtype::F32}, kNonFinite},
      {"present f16 NaN", {lanes<std::uint16_t>({0x7E00, 0}), {0b01}, SectionDtype::F16},
       kNonFinite},
      {"present f16 max", {lanes<std::uint16_t>({0x7BFF, 0}), {0b01}, SectionDtype::F16}, "ok"},
      {"present i16 0x8000", {lanes<std::uint16_t>({0x8000, 0}), {0b01}, SectionDtype::I16}, "ok"},
      {"missing i16 nonzero", {lanes<std::uint16_t>({0, 1}), {0b01}, SectionDtype::I16}, kMissing},
  };
  for (const Case& c : cases) {
    // Only i16 gets a valid divisor, so the divisor rule passes and the cell rule decides every
    // case.
    const std::optional<std::uint32_t> divisor =
        c.pair.dtype == SectionDtype::I16 ? std::optional<std::uint32_t>(10) : std::nullopt;
    EXPECT_EQ(c.pair.check(2, divisor), c.expected) << c.name;
  }
}

// Three runs of 64 cells (bitmap words of all ones, all zeros and a mix) and a tail of 8: a bad
// cell planted anywhere is found, and of two the first decides the refusal, as a cell-by-cell
// walk says.
TEST(NumericValues, FirstBadCellAcrossRunsAndTail) {
  constexpr std::uint64_t kCells = 200;
  // Bytes 0-7 make cells 0-63 present, bytes 8-15 leave 64-127 missing, 0x55 in bytes 16-23 makes
  // the even cells of 128-191 present, and 0x0F in byte 24 makes 192-195 present and 196-199
  // missing.
  std::vector<std::uint8_t> bitmap(25, 0);
  for (int k = 0; k < 8; ++k) bitmap[k] = 0xFF;
  for (int k = 16; k < 24; ++k) bitmap[k] = 0x55;
  bitmap[24] = 0x0F;
  // Cell i is bit i % 8 of byte i / 8, least significant bit first.
  const auto valid = [&](std::uint64_t i) { return ((bitmap[i / 8] >> (i % 8)) & 1) != 0; };
  std::vector<float> good(kCells, 0.0f);
  for (std::uint64_t i = 0; i < kCells; ++i) {
    // Present cells get 1.5 and missing ones stay 0.0, a baseline that passes.
    if (valid(i)) good[i] = 1.5f;
  }
  // The reference walk returns the refusal of the first bad cell in index order.
  const auto walk = [&](const std::vector<float>& v) -> std::string {
    for (std::uint64_t i = 0; i < kCells; ++i) {
      if (valid(i) && !std::isfinite(v[i])) return kNonFinite;
      if (!valid(i) && std::bit_cast<std::uint32_t>(v[i]) != 0) return kMissing;
    }
    return "ok";
  };
  EXPECT_EQ((Pair{lanes(good), bitmap, SectionDtype::F32}.check(kCells, std::nullopt)), "ok");
  // The positions sit at the run edges and in the tail: 128 is present and 129 missing, 191
  // missing, 192 present, 196 and 199 missing.
  const std::uint64_t at[] = {0, 63, 64, 127, 128, 129, 191, 192, 196, 199};
  for (const std::uint64_t i : at) {
    for (const std::uint64_t j : at) {
      // When j equals i the second plant overwrites the first, so that case tests a single cell.
      if (j < i) continue;
      std::vector<float> v = good;
      // Either state is made bad: a present cell gets NaN and a missing cell gets the nonzero 2.0.
      v[i] = valid(i) ? NAN : 2.0f;
      v[j] = valid(j) ? -0.0f : INFINITY;  // a present -0.0 is allowed, a missing infinity not
      EXPECT_EQ((Pair{lanes(v), bitmap, SectionDtype::F32}.check(kCells, std::nullopt)), walk(v))
          << i << " " << j;
    }
  }
}

TEST(NumericValues, RoleDtypeAndCountOfTheValues) {
  // A wrong values role, the u32 dtype and a count of two against three cells each draw the
  // contract refusal.
  Pair p{lanes<float>({1, 2}), {0b11}, SectionDtype::F32};
  p.values_role = 3;
  EXPECT_EQ(p.check(2, std::nullopt), kContract);
  Pair u32{lanes<std::uint32_t>({1, 2}), {0b11}, SectionDtype::U32};
  EXPECT_EQ(u32.check(2, std::nullopt), kContract);
  Pair f32{lanes<float>({1, 2}), {0b11}, SectionDtype::F32};
  EXPECT_EQ(f32.check(3, std::nullopt), kContract);
}

TEST(ResultMetadata, SchemaVersion) {
  // The version is found after nested members; 255 is the largest u8, and 256 and the float 1.0
  // are refused with their position.
  EXPECT_EQ(read_schema_version(R"({"x":[1,{"y":2}],"schemaVersion":255})").value(), 255);
  EXPECT_EQ(read_schema_version(R"({"a":1})").error().message(),
            "result metadata is invalid: missing field `schemaVersion` at line 1 column 7");
  EXPECT_EQ(read_schema_version(R"({"schemaVersion":256})").error().message(),
            "result metadata is invalid: invalid value: integer `256`, expected u8 at line 1 "
            "column 20");
  EXPECT_EQ(read_schema_version(R"({"schemaVersion":1.0})").error().message(),
            "result metadata is invalid: invalid type: floating point `1.0`, expected u8 at line 1 "
            "column 20");
  // true writes the member with no leading comma and false prepends one; neither closes the
  // object.
  std::string out = "{";
  write_schema_version(out, 3, true);
  write_schema_version(out, 200, false);
  EXPECT_EQ(out, R"({"schemaVersion":3,"schemaVersion":200)");
}

TEST(ResultMetadata, AttributesAndReservedNames) {
  // Attributes are the members of root in input order; names match case-sensitively, so Values and
  // valueDivisor are not reserved.
  auto attrs = read_result_attributes(R"({"schemaVersion":1,"root":{"b":1,"Values":[2],"valueDivisor":3}})");
  ASSERT_TRUE(attrs.ok());
  ASSERT_EQ(attrs.value().entries.size(), 3u);
  EXPECT_EQ(attrs.value().entries[0].first, "b");
  EXPECT_EQ(attrs.value().entries[1].first, "Values");
  EXPECT_TRUE(check_reserved_result_fields(attrs.value()).ok());
  for (const char* reserved : {"values", "schemaVersion", "values_bin_encoding", "data"}) {
    const std::string text = std::string(R"({"root":{"a":1,")") + reserved + "\":2}}";
    auto r = read_result_attributes(text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(check_reserved_result_fields(r.value()).error().message(),
              "an attribute shadows a reserved result field")
        << reserved;
  }
  // A missing root gives no attributes, while a sequence or null in its place is refused.
  EXPECT_TRUE(read_result_attributes(R"({"schemaVersion":1})").value().entries.empty());
  EXPECT_EQ(read_result_attributes(R"({"root":[1]})").error().message(),
            "result metadata is invalid: invalid type: sequence, expected a map at line 1 column 8");
  EXPECT_EQ(read_result_attributes(R"({"root":null})").error().message(),
            "result metadata is invalid: invalid type: null, expected a map at line 1 column 12");
}

// Writes a frame of the given family with "{}" metadata and sections with roles 1 to n, each
// holding one U8 byte.
std::vector<std::uint8_t> frame_with(std::uint16_t family, std::size_t sections) {
  static const std::uint8_t one[1] = {0};
  std::vector<FrameSection> s;
  for (std::size_t i = 0; i < sections; ++i) {
    s.push_back({static_cast<std::uint16_t>(i + 1), SectionDtype::U8, 1, one});
  }
  // 2 is the byte length of the "{}" metadata.
  const auto total = binary_frame::canonical_frame_length(2, s).value();
  auto bytes = binary_frame::write_frame(family, "{}", s, total);
  // Copies the written bytes out into a plain vector.
  return {bytes.value().data(), bytes.value().data() + bytes.value().size()};
}

TEST(SurfaceSections, FamilyAndCount) {
  const binary_frame::FrameLimits wide{UINT64_MAX, UINT64_MAX, UINT32_MAX, UINT32_MAX, 32};
  // Family 2 is refused by the surface reader.
  const auto grid = frame_with(2, 2);
  EXPECT_EQ(surface_frame_sections(binary_frame::parse_frame(grid, wide).value()).error().message(),
            "result family does not match the requested decoder");
  // Eighteen sections pass with their roles in order, and a nineteenth draws the contract refusal.
  const auto eighteen = frame_with(4, 18);
  auto ok = surface_frame_sections(binary_frame::parse_frame(eighteen, wide).value());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().size(), 18u);
  EXPECT_EQ(ok.value()[17].role, 18);
  const auto nineteen = frame_with(4, 19);
  EXPECT_EQ(surface_frame_sections(binary_frame::parse_frame(nineteen, wide).value()).error().message(),
            kContract);
}

TEST(ResultError, FrameRefusalsPassThroughUnchanged) {
  // A frame refusal keeps the frame's own text when wrapped as a result error.
  EXPECT_EQ(ResultError::frame(FrameError::truncated()).message(), "frame is truncated");
  EXPECT_EQ(ResultError::categorical_invalid().message(), "categorical dictionary or code is invalid");
  EXPECT_EQ(ResultError::shape_bound().message(), "result shape or length exceeds its bound");
}

}  // namespace
}  // namespace om::result
