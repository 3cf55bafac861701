#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/message.h"
#include "wire/mesh_batch_error.h"
#include "errors/surface_errors.h"
#include "errors/wire_error.h"

namespace om {
namespace {

TEST(Quoted, EscapesLikeADebugString) {
  EXPECT_EQ(quote_text("plain"), "\"plain\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text(std::string("t\tr\rn\n0\0", 8)), "\"t\\tr\\rn\\n0\\0\"");
  EXPECT_EQ(quote_text("it's"), "\"it's\"");
  EXPECT_EQ(quote_text("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quote_text("caf\xC3\xA9 \xE2\x80\x8B"), "\"caf\xC3\xA9 \\u{200b}\"");
  EXPECT_EQ(quote_text(""), "\"\"");
}

// Marks that would fuse with the character before them, invisible format characters, line and
// paragraph separators, private use and unassigned code points are escaped; a visible symbol
// outside the BMP, a spacing mark that extends nothing and the plain space are not.
TEST(Quoted, EscapesCombiningAndInvisibleCharacters) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"e\xCC\x81", "\"e\\u{301}\""},                         // U+0301 combining acute
      {"a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},               // U+200B zero width space
      {"so\xC2\xAD" "ft", "\"so\\u{ad}ft\""},                 // U+00AD soft hyphen
      {"\xE2\x80\xA8", "\"\\u{2028}\""},                      // U+2028 line separator
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},  // variation selector 16
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},           // an emoji stays itself
      {"\xE0\xA6\xBE", "\"\\u{9be}\""},                       // Other_Grapheme_Extend (Mc)
      {"\xE0\xA6\xBF", "\"\xE0\xA6\xBF\""},                   // a spacing mark that is not
      {"\xF3\xA0\x80\xA1", "\"\\u{e0021}\""},                 // a tag character
      {"\xF3\xB0\x80\x80", "\"\\u{f0000}\""},                 // plane 15 private use
      {"\xF0\xB1\x8D\x8B", "\"\\u{3134b}\""},                 // unassigned in this table
      {"\xE3\x80\x80 ", "\"\\u{3000} \""},                    // ideographic space, plain space
      {"\xE2\x83\x9D", "\"\\u{20dd}\""},                      // enclosing mark (Me)
  };
  for (const Case& c : cases) EXPECT_EQ(quote_text(c.text), c.shown) << c.shown;
}

// Bytes that are not UTF-8 show as U+FFFD, one for each byte that starts no sequence; a byte
// past F4 never starts one, whatever follows it.
TEST(Quoted, ShowsEachBadByteAsAReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(quote_text("a\xF5\x80\x80"), "\"a" + r + r + r + "\"");
  EXPECT_EQ(quote_text("\xC0\xA0\xED\xA0\x80"), "\"" + r + r + r + r + r + "\"");
  EXPECT_EQ(quote_text("\xE2\x82"), "\"" + r + r + "\"");
  EXPECT_EQ(quote_text("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
}

TEST(FormatMessage, WritesFieldsInTheirForms) {
  EXPECT_EQ(format_message("{0}|{1}|{2}|{3}",
                           {std::uint64_t{18446744073709551615u}, std::int64_t{-3}, 123456.5,
                            std::string_view("x")}),
            "18446744073709551615|-3|123456.5|x");
  EXPECT_EQ(format_message("{0} {1} {2} {3}",
                           {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e-7}),
            "NaN inf -inf 0.0000001");
}

struct WireCase {
  WireError error;
  std::string text;
};

TEST(WireError, Texts) {
  const WireCase cases[] = {
      {WireError::not_tile_local(100000.0),
       "coordinate 100000 is not a finite tile-local value (require |coord| < 1e5): recenter via "
       "frame::recenter_f32 before packing (rule 5)"},
      {WireError::not_tile_local(std::nan("")),
       "coordinate NaN is not a finite tile-local value (require |coord| < 1e5): recenter via "
       "frame::recenter_f32 before packing (rule 5)"},
      {WireError::index_out_of_range(3, 3), "index 3 out of range: the mesh has 3 vertices"},
      {WireError::payload_length(6, 4), "packed payload byte length 6 is not a multiple of 4"},
      {WireError::invalid_base64("Invalid input length: 6"),
       "invalid base64 in packed payload: Invalid input length: 6"},
      {WireError::decoded_too_large(10, 5),
       "decoded *_bin blob is 10 bytes, above the configured decoded-byte limit of 5 bytes"},
      {WireError::rectangle_length(7),
       "rectangle buffer length 7 is not a multiple of 4 (west, south, east, north)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  EXPECT_EQ(WireError::unknown_bin_encoding("zstd").message().rfind(
                "unknown *_bin_encoding tag \"zstd\": a v1 decoder MUST hard-error", 0),
            0u);
}

TEST(WireError, IndexErrorTextForTheMeshReader) {
  EXPECT_EQ(wire_index_error_text(WireError::not_wire_index("element 3 (-1)")), "non-integer index");
  EXPECT_EQ(wire_index_error_text(WireError::index_beyond_u32(4294967296u))
                .rfind("index 4294967296 does not fit the 32-bit wire index domain", 0),
            0u);
  EXPECT_EQ(WireError::not_wire_index("element 3 (-1)").message().rfind(
                "element 3 (-1) is not a wire index: an `indices` element", 0),
            0u);
}

TEST(MeshBatchError, Texts) {
  EXPECT_EQ(MeshBatchError::span_start(2, "index", 5, 6).message(),
            "mesh 2 index span starts at 5, expected 6");
  EXPECT_EQ(MeshBatchError::coverage("coordinate", 9, 12).message(),
            "coordinate spans cover 9 values, but the source has 12");
  EXPECT_EQ(MeshBatchError::mesh(1, WireError::indices_length(4)).message(),
            "mesh 1: indices length 4 is not a multiple of 3");
  EXPECT_EQ(MeshBatchError::byte_count_overflow().message(), "packed byte-count arithmetic overflowed");
}

TEST(SurfaceErrors, QuoteTheirIds) {
  EXPECT_EQ(SurfaceMergeError::duplicate_surface("s1", "e2").message(),
            "duplicate surface id \"s1\" while merging entry \"e2\"");
  EXPECT_EQ(SurfgridError::message_of("exact text").message(), "exact text");
  EXPECT_EQ(ExactBatchError::no_sensors("b\"1").message(),
            "building \"b\\\"1\" has no retained surface sensors at the requested mode and grid size");
  EXPECT_EQ(SurfaceResultError::binary_invalid("bad magic").message(),
            "binary surface result is invalid: bad magic");
}

}  // namespace
}  // namespace om
