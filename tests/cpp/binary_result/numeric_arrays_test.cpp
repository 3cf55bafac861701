/*
 * Writes real frames with the frame writer, parses them back and decodes them as numeric or
 * categorical grids. The grid decoder must return sections that point into the frame's own bytes.
 * It matches each metadata array entry to its values and optional validity sections by role,
 * counts every numeric element against the caller's bound, and refuses a frame of another family.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_result/numeric_arrays.h"

namespace om::result {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

// Every limit but the last sits at its type's maximum, so parsing never refuses these small
// frames.
const binary_frame::FrameLimits kWide{UINT64_MAX, UINT64_MAX, UINT32_MAX, UINT32_MAX, 64};

// Copies the values' raw bytes in host order; the copy is skipped on empty input, where data() may
// be null.
template <class T>
std::vector<std::uint8_t> lanes(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The parsed frame's sections borrow from the buffer, so both are kept together.
struct Built {
  RawBuffer bytes;
  binary_frame::OmbfFrame frame;
};

Built build(std::uint16_t family, const std::string& metadata,
            const std::vector<FrameSection>& sections) {
  const auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
  // The canonical length is computed first and passed in as the exact size to write.
  auto written = binary_frame::write_frame(family, metadata, sections, total.value());
  Built b{std::move(written).value(), {}};
  // Parsing runs once the buffer sits in the struct, so the section views point at the kept bytes.
  b.frame = binary_frame::parse_frame(b.bytes.span(), kWide).value();
  return b;
}

bool inside(const FrameSection& s, const Built& b) {
  return s.bytes.data() >= b.bytes.data() && s.bytes.data() + s.bytes.size() <= b.bytes.data() + b.bytes.size();
}

TEST(NumericGrid, ViewsOfTheGridAndItsArraysBorrowTheFrame) {
  const auto values = lanes<float>({1, 2, 3});
  const std::vector<std::uint8_t> bits = {0b111};
  const auto counts = lanes<std::uint32_t>({7, 8});
  const auto mean = lanes<double>({0.5});
  const std::vector<std::uint8_t> mean_bits = {1};
  // The first array entry uses the object form; the second uses the array form, whose 4 and 5 are
  // the roles of its values and validity sections.
  const Built b = build(
      2,
      R"({"schemaVersion":1,"shape":[1,3],"root":"array","attributes":{"stats":{}},)"
      R"("arrays":[{"path":["counts"],"shape":[2],"dataRole":3},)"
      R"([["stats","mean"],[1],4,null,5]]})",
      {{1, SectionDtype::F32, 3, values},
       {2, SectionDtype::U8, 1, bits},
       {3, SectionDtype::U32, 2, counts},
       {4, SectionDtype::F64, 1, mean},
       {5, SectionDtype::U8, 1, mean_bits}});
  auto r = decode_numeric_grid(b.frame, 6);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const NumericGrid& g = r.value();
  EXPECT_EQ(g.metadata.root, ResultRoot::Array);
  EXPECT_EQ(g.values.count, 3u);
  EXPECT_TRUE(inside(g.values, b) && inside(g.validity, b));
  ASSERT_EQ(g.arrays.size(), 2u);
  EXPECT_EQ(g.arrays[0].index, 0u);
  EXPECT_EQ(g.arrays[0].values.role, 3);
  // The counts array names no validity role, so it has none.
  EXPECT_FALSE(g.arrays[0].validity.has_value());
  EXPECT_EQ(g.arrays[1].index, 1u);
  ASSERT_TRUE(g.arrays[1].validity.has_value());
  EXPECT_EQ(g.arrays[1].validity->role, 5);
  EXPECT_TRUE(inside(g.arrays[1].values, b));
  EXPECT_EQ(g.metadata.arrays.value[1].path, (std::vector<std::string>{"stats", "mean"}));
  // Six numeric elements in all: a bound of five is refused.
  EXPECT_EQ(decode_numeric_grid(b.frame, 5).error().message(),
            "result shape or length exceeds its bound");
}

TEST(NumericGrid, OtherFamilyIsAMismatch) {
  const std::vector<std::uint8_t> none;
  const Built b = build(5, R"({"schemaVersion":1})",
                        {{1, SectionDtype::F32, 0, none}, {2, SectionDtype::U8, 0, none}});
  // Family 5 is not the grid family used above, so decoding stops before the sections are read.
  EXPECT_EQ(decode_numeric_grid(b.frame, 1).error().message(),
            "result family does not match the requested decoder");
}

TEST(CategoricalGrid, ReturnsItsDictionary) {
  const auto codes = lanes<std::uint32_t>({1, 0});
  const std::vector<std::uint8_t> bits = {0b01};
  const FrameSection c{1, SectionDtype::U32, 2, codes};
  const FrameSection v{2, SectionDtype::U8, 1, bits};
  // Codes 1 and 0 index the two-word dictionary, and the bitmap marks only the first code valid.
  auto r = decode_categorical_grid(
      R"({"schemaVersion":1,"shape":[2,1],"root":"object","dictionary":["low","high"]})", c, v,
      2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().dictionary, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(r.value().shape[0], 2u);
}

}  // namespace
}  // namespace om::result
