/*
 * Tests writing and parsing binary frames and the strict JSON metadata check. `Input` owns section
 * bytes, builds section views over them and writes a frame at the total from
 * `canonical_frame_length`; tests then parse it back with `kWide` limits. The layout checked is a
 * 32-byte header, one 32-byte table entry per section, metadata, and zero padding so each section
 * starts on an 8-byte boundary. Other tests fix the order of the writer's refusals and the exact
 * texts of limit and metadata errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_frame/strict_metadata.h"

namespace om::binary_frame {
namespace {

// Limits in the order total bytes, elements per section, metadata bytes, sections and metadata
// depth, wide enough that only depth 64 could bind.
constexpr FrameLimits kWide{UINT64_MAX, UINT64_MAX, UINT32_MAX, UINT32_MAX, 64};

std::vector<std::uint8_t> bytes_of(const RawBuffer& b) { return {b.data(), b.data() + b.size()}; }

template <class T>
std::vector<std::uint8_t> lanes(std::initializer_list<T> values) {
  // Copies the values' bytes in native order, so the section holds them exactly as the frame
  // stores them.
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

struct Input {
  std::string metadata;
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<FrameSection> sections;

  void add(std::uint16_t role, SectionDtype dtype, std::vector<std::uint8_t> bytes) {
    data.push_back(std::move(bytes));
    // The count is the byte length divided by the dtype width, for example 12 bytes of F32 give 3.
    // Views stay empty until `views()`.
    const auto count = data.back().size() / dtype_width(dtype);
    sections.push_back({role, dtype, count, {}});
  }
  // Section views point into `data`, which no longer moves once the input is complete.
  std::vector<FrameSection> views() const {
    std::vector<FrameSection> out = sections;
    // Only the copy gets pointers, so `sections` holds no views that a later `add` could leave
    // dangling.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].bytes = data[i];
    return out;
  }
  std::vector<std::uint8_t> write(std::uint16_t family) const {
    const auto v = views();
    // The writer refuses any total but this canonical one, so it is computed first.
    const auto total = canonical_frame_length(metadata.size(), v);
    EXPECT_TRUE(total.ok());
    auto frame = write_frame(family, metadata, v, total.value());
    EXPECT_TRUE(frame.ok()) << frame.error().message();
    return bytes_of(frame.value());
  }
};

Input sample() {
  Input in;
  in.metadata = R"({"schemaVersion":1,"a":[1,2.5]})";
  // Roles go up (1, 2, 4, 9) as the writer requires, and one section is empty to test zero-length
  // layout.
  in.add(1, SectionDtype::F32, lanes<float>({1.5f, -2.0f, 3.25f}));
  in.add(2, SectionDtype::U16, lanes<std::uint16_t>({7}));
  in.add(4, SectionDtype::U8, {});
  in.add(9, SectionDtype::F64, lanes<double>({0.1, 1e300}));
  return in;
}

TEST(FrameWriter, WriteThenReadGivesBackFamilyMetadataAndSections) {
  const Input in = sample();
  // Family 5 reads back as `FrameFamily::Vector`.
  const std::vector<std::uint8_t> bytes = in.write(5);
  auto parsed = parse_frame(bytes, kWide);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const OmbfFrame& f = parsed.value();
  EXPECT_EQ(f.family, FrameFamily::Vector);
  EXPECT_EQ(f.metadata, in.metadata);
  const auto sections = collect_frame_sections(f);
  ASSERT_EQ(sections.size(), in.sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].role, in.sections[i].role);
    EXPECT_EQ(sections[i].dtype, in.sections[i].dtype);
    EXPECT_EQ(sections[i].count, in.sections[i].count);
    EXPECT_EQ(std::vector<std::uint8_t>(sections[i].bytes.begin(), sections[i].bytes.end()), in.data[i]);
    // Every section begins on an 8-byte boundary of the frame.
    EXPECT_EQ((sections[i].bytes.data() - bytes.data()) % 8, 0);
  }
  // Four sections give no grid pair; the two-section frame below does.
  EXPECT_FALSE(grid_frame_sections(f).has_value());
}

TEST(FrameWriter, EqualInputGivesEqualBytesWithZeroPadding) {
  const Input in = sample();
  const auto a = in.write(2);
  const auto b = in.write(2);
  EXPECT_EQ(a, b);
  // Layout: 32 + 4·32 + 31 metadata bytes → p0 = 192; f32 ×3 (12 → 16), u16 ×1 (2 → 8), empty,
  // f64 ×2 (16).
  ASSERT_EQ(a.size(), 192u + 16 + 8 + 0 + 16);
  // 32 + 4 · 32 = 160 bytes come before the 31 metadata bytes, so bytes 191 up to 192 are padding.
  const std::size_t meta_end = 32 + 4 * 32 + in.metadata.size();
  for (std::size_t i = meta_end; i < 192; ++i) EXPECT_EQ(a[i], 0) << i;
  // The 12 F32 bytes at 192 are padded to 16, and the 2 U16 bytes at 208 are padded to 216.
  for (std::size_t i = 192 + 12; i < 192 + 16; ++i) EXPECT_EQ(a[i], 0) << i;
  for (std::size_t i = 208 + 2; i < 216; ++i) EXPECT_EQ(a[i], 0) << i;
  // The empty section shares its offset with the next one.
  std::uint64_t off3 = 0, off4 = 0;
  // Each table entry starts at 32 + i · 32 and holds its offset 16 bytes in. These are the empty
  // third entry and the F64 fourth.
  std::memcpy(&off3, a.data() + 32 + 2 * 32 + 16, 8);
  std::memcpy(&off4, a.data() + 32 + 3 * 32 + 16, 8);
  EXPECT_EQ(off3, 216u);
  EXPECT_EQ(off4, 216u);
}

TEST(FrameWriter, SmallestFrame) {
  Input in;
  in.metadata = "{}";
  const auto bytes = in.write(1);
  // 32 header bytes plus 2 metadata bytes make 34, padded to 40.
  ASSERT_EQ(bytes.size(), 40u);
  for (std::size_t i = 34; i < 40; ++i) EXPECT_EQ(bytes[i], 0);
  auto parsed = parse_frame(bytes, kWide);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().section_count, 0u);
  FrameSectionIterator it(parsed.value());
  EXPECT_FALSE(it.next_frame_section().has_value());
}

TEST(FrameWriter, RefusesATotalOtherThanTheCanonicalOne) {
  const Input in = sample();
  const auto v = in.views();
  const std::uint64_t total = canonical_frame_length(in.metadata.size(), v).value();
  // Off by one or by eight, zero and 2^63 are all refused with the same error.
  for (std::uint64_t wrong : {total - 8, total - 1, total + 1, total + 8, std::uint64_t{0},
                              std::uint64_t{1} << 63}) {
    auto r = write_frame(3, in.metadata, v, wrong);
    ASSERT_FALSE(r.ok()) << wrong;
    EXPECT_EQ(r.error(), FrameError::total_length_mismatch());
    EXPECT_EQ(r.error().message(), "declared total byte length does not equal the source length");
  }
}

TEST(FrameWriter, RefusesRolesAndLengthsBeforeTheTotal) {
  struct Case {
    const char* name;
    std::vector<FrameSection> sections;
    FrameError expected;
  };
  static const std::uint8_t four[4] = {};
  const std::vector<Case> cases = {
      {"role zero", {{0, SectionDtype::U8, 4, four}}, FrameError::roles_not_ascending()},
      {"equal roles", {{1, SectionDtype::U8, 4, four}, {1, SectionDtype::U8, 4, four}},
       FrameError::roles_not_ascending()},
      {"descending", {{2, SectionDtype::U8, 4, four}, {1, SectionDtype::U8, 4, four}},
       FrameError::roles_not_ascending()},
      {"count times width", {{1, SectionDtype::U32, 2, four}}, FrameError::byte_length_mismatch()},
      {"overflow", {{1, SectionDtype::F64, std::uint64_t{1} << 61, four}}, FrameError::overflow()},
  };
  for (const Case& c : cases) {
    // The total 12345 is wrong for every case, yet each reports its own error, so roles and
    // lengths are checked before the total.
    auto r = write_frame(1, "{}", c.sections, 12345);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST(SurfaceFrame, ChecksLimitsAndMetadataThenWritesFamilyFour) {
  const Input in = sample();
  const auto v = in.views();
  const std::uint64_t total = canonical_frame_length(in.metadata.size(), v).value();
  // Each limit is exactly what the sample needs: the total, 3 elements of the largest section, the
  // metadata length, 4 sections and depth 3.
  FrameLimits exact{total, 3, static_cast<std::uint32_t>(in.metadata.size()), 4, 3};
  auto ok = encode_surface_frame(in.metadata, v, exact);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The output equals that of `write_frame` with family 4.
  EXPECT_EQ(bytes_of(ok.value()), in.write(4));

  struct Case {
    const char* name;
    FrameLimits limits;
    std::string text;
  };
  // Copies the exact limits and changes one field, so each case is refused by that field alone.
  auto with = [&](auto change) {
    FrameLimits l = exact;
    change(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"metadata", with([](FrameLimits& l) { --l.max_metadata_bytes; }),
       "frame limit exceeded: metadata bytes"},
      {"sections", with([](FrameLimits& l) { l.max_sections = 3; }),
       "frame limit exceeded: section count"},
      {"elements", with([](FrameLimits& l) { l.max_elements_per_section = 2; }),
       "frame limit exceeded: section elements"},
      {"total", with([](FrameLimits& l) { --l.max_total_bytes; }), "frame limit exceeded: total bytes"},
      {"depth", with([](FrameLimits& l) { l.max_metadata_depth = 2; }),
       "metadata must be a strict JSON object: metadata nesting limit exceeded at line 1 column 25"},
  };
  for (const Case& c : cases) {
    auto r = encode_surface_frame(in.metadata, v, c.limits);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.text) << c.name;
  }
}

TEST(FrameReader, GridSectionsOfATwoSectionFrame) {
  Input in;
  in.metadata = "{}";
  in.add(1, SectionDtype::F32, lanes<float>({1, 2}));
  in.add(2, SectionDtype::U8, {1});
  const auto bytes = in.write(2);
  auto parsed = parse_frame(bytes, kWide);
  ASSERT_TRUE(parsed.ok());
  // With two sections the grid pair is the first and second section in order.
  const auto grid = grid_frame_sections(parsed.value());
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->first.role, 1);
  EXPECT_EQ(grid->second.count, 1u);
}

TEST(FrameReader, NeverReadsSectionContents) {
  // A section that holds NaN bits and garbage still parses: values are the family's business.
  Input in;
  in.metadata = "{}";
  in.add(1, SectionDtype::F32, {0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_TRUE(parse_frame(in.write(1), kWide).ok());
}

TEST(StrictMetadata, TextsAndPositions) {
  struct Case {
    std::string text;
    std::uint16_t depth;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {" {} \n", 1, ""},
      {"", 64, "EOF while parsing a value at line 1 column 0"},
      {"  ", 64, "EOF while parsing a value at line 1 column 1"},
      {"[]", 64, "invalid type: sequence, expected a JSON object at line 1 column 0"},
      {"null", 64, "invalid type: null, expected a JSON object at line 1 column 4"},
      {"12", 64, "invalid type: integer `12`, expected a JSON object at line 1 column 2"},
      {"\"x\"", 64, "invalid type: string \"x\", expected a JSON object at line 1 column 3"},
      {"x", 64, "expected value at line 1 column 1"},
      {"{} x", 64, "trailing characters at line 1 column 4"},
      {R"({"a":1,"a":2})", 64, "duplicate metadata key at line 1 column 10"},
      {R"({"a":1,"\u0061":2})", 64, "duplicate metadata key at line 1 column 15"},
      {R"({"a":{"a":1}})", 64, ""},
      {R"({"a":[{"b":1},{"b":1}]})", 64, ""},
      {R"({"a":1})", 1, "metadata nesting limit exceeded at line 1 column 6"},
      {R"({"a":[]})", 2, ""},
      {R"({"a":[1]})", 2, "metadata nesting limit exceeded at line 1 column 7"},
      {"{}", 0, "metadata nesting limit exceeded at line 1 column 1"},
      {R"({"a":NaN})", 64, "expected value at line 1 column 6"},
      {R"({"a":1e999})", 64, "number out of range at line 1 column 10"},
      {R"({"a":"\ud800"})", 64, "unexpected end of hex escape at line 1 column 13"},
      {"{\"a\":\"\x01\"}", 64, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"({"a":01})", 64, "invalid number at line 1 column 7"},
      {R"({"a":1,})", 64, "trailing comma at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto r = parse_strict_metadata(c.text, c.depth);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    // Every refusal is the `MetadataNotStrict` kind, and `reader_text` carries the reader's
    // message without the prefix.
    EXPECT_EQ(r.error().kind(), FrameErrorKind::MetadataNotStrict);
    EXPECT_EQ(r.error().reader_text(), c.error) << c.text;
  }
}

TEST(StrictMetadata, DepthAndRecursionLimits) {
  // Depth grows by one per array: the object, then `levels` arrays.
  auto nested = [](int levels) {  // {"a": [[…[]…]]} with `levels` arrays
    return "{\"a\":" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  // With the depth 32 the deepest allowed value sits at depth 31.
  EXPECT_TRUE(parse_strict_metadata(nested(31), 32).ok());
  // Only the leading words are compared, leaving the position out.
  EXPECT_EQ(parse_strict_metadata(nested(32), 32).error().reader_text().substr(0, 31),
            "metadata nesting limit exceeded");
  // Beyond 127 levels the reader's own limit speaks, whatever the caller's depth.
  EXPECT_TRUE(parse_strict_metadata(nested(126), 200).ok());
  // With depth 200, 126 arrays pass and 127 hit the reader's recursion limit. With depth 127, the
  // caller's limit is reported first.
  EXPECT_EQ(parse_strict_metadata(nested(127), 200).error().reader_text().substr(0, 24),
            "recursion limit exceeded");
  EXPECT_EQ(parse_strict_metadata(nested(127), 127).error().reader_text().substr(0, 31),
            "metadata nesting limit exceeded");
  // A long flat object switches its key set to a hash index without changing the verdict.
  std::string many = "{";
  // A hundred keys, each followed by a comma. The first use drops the last comma, and the second
  // appends a repeated "k57", which must still be found.
  for (int i = 0; i < 100; ++i) many += "\"k" + std::to_string(i) + "\":0,";
  EXPECT_TRUE(parse_strict_metadata(many.substr(0, many.size() - 1) + "}", 2).ok());
  EXPECT_FALSE(parse_strict_metadata(many + "\"k57\":1}", 2).ok());
}

TEST(FrameError, TextsOfEveryCase) {
  // Messages put the refused value after fixed wording.
  EXPECT_EQ(FrameError::unsupported_version(2).message(), "unsupported frame version 2");
  EXPECT_EQ(FrameError::unknown_family(8).message(), "unknown frame family 8");
  EXPECT_EQ(FrameError::unknown_dtype(10).message(), "unknown frame dtype 10");
  EXPECT_EQ(FrameError::limit_exceeded(FrameLimit::OutputAllocation).message(),
            "frame limit exceeded: output allocation");
  EXPECT_EQ(FrameError::metadata_not_strict("x at line 1 column 1").message(),
            "metadata must be a strict JSON object: x at line 1 column 1");
}

}  // namespace
}  // namespace om::binary_frame
