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
