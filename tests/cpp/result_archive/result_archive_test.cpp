#include "result_archive/result_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/deflated.h"

namespace om {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw DEFLATE stream of `size` zero bytes, deflated in pieces so the input is never held.
Bytes deflate_zeros(std::uint64_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  Bytes out;
  std::vector<std::uint8_t> chunk(1 << 16);
  std::uint64_t left = size;
  for (;;) {
    const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A one-entry ZIP local header (no central directory) around a DEFLATE stream.
Bytes zip_around(const Bytes& stream, std::uint32_t size_hint, std::uint32_t crc) {
  Bytes zip(30 + stream.size(), 0);
  zip[0] = 'P';
  zip[1] = 'K';
  zip[2] = 3;
  zip[3] = 4;
  zip[8] = 8;
  put_u32(zip, 14, crc);
  put_u32(zip, 18, static_cast<std::uint32_t>(stream.size()));
  put_u32(zip, 22, size_hint);
  if (!stream.empty()) std::memcpy(zip.data() + 30, stream.data(), stream.size());
  return zip;
}

std::uint32_t crc_of_zeros(std::uint64_t n) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::uint64_t left = n; left > 0;) {
    const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    crc = crc32(crc, zeros.data(), piece);
    left -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

// The cap holds exactly: 2^29 bytes come out, one more is refused, from under 1 MB of input and
// whatever the size hint says.
TEST(ResultArchive, CapIsExactWithHonestAndZeroHints) {
  for (const std::uint64_t size : {RESULT_ARCHIVE_MAX_BYTES, RESULT_ARCHIVE_MAX_BYTES + 1}) {
    const Bytes stream = deflate_zeros(size);
    ASSERT_LT(stream.size(), 1000000u);
    const std::uint32_t crc = crc_of_zeros(size);
    for (const std::uint32_t hint : {static_cast<std::uint32_t>(size), std::uint32_t{0}}) {
      auto got = inflate_result_archive(zip_around(stream, hint, crc));
      if (size == RESULT_ARCHIVE_MAX_BYTES) {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got.value().size, size);
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), "result archive expands past the 536870912-byte limit");
      }
    }
  }
}

// A raw DEFLATE stream of the text, in one go.
Bytes deflate_text(const std::string& text) {
  return testing::deflated({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, -15);
}

TEST(ResultArchive, HintSizesOnlyTheFirstAllocation) {
  const std::string text(300000, 'x');
  const Bytes stream = deflate_text(text);
  for (const std::uint32_t hint : {0u, 1u, 299999u, 300000u, 300001u, 0xFFFFFFFFu}) {
    auto got = inflate_bounded(stream, hint);
    ASSERT_TRUE(got.ok()) << hint;
    EXPECT_EQ(got.value().bytes.size(), text.size());
    EXPECT_EQ(0, std::memcmp(got.value().bytes.data(), text.data(), text.size()));
    EXPECT_EQ(got.value().consumed, stream.size());

    // A caller block of at least the first size takes the output while it fits, also across
    // growth steps; the content moves out when the block turns out too small.
    const std::size_t first = inflate_first_size(stream.size(), hint);
    for (const std::size_t size : {first, std::max(first, text.size())}) {
      std::vector<std::uint8_t> block(size);
      auto into = inflate_bounded(stream, hint, {block.data(), block.size()});
      ASSERT_TRUE(into.ok());
      EXPECT_EQ(into.value().size, text.size());
      EXPECT_EQ(into.value().in_target, block.size() >= text.size());
      const std::uint8_t* at = into.value().in_target ? block.data() : into.value().bytes.data();
      EXPECT_EQ(0, std::memcmp(at, text.data(), text.size())) << hint;
    }
  }
  // Cut short, or an invalid block type (BTYPE 11), is corrupt.
  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  EXPECT_FALSE(inflate_bounded(cut, 0).ok());
  EXPECT_EQ(inflate_bounded(Bytes{0x07}, 0).error(), InflateFailure::Corrupt);
  EXPECT_EQ(inflate_bounded(Bytes{}, 0).error(), InflateFailure::Corrupt);
}

// Every claim the output's room makes, in order.
struct RecordedClaims final : ByteClaim {
  std::vector<std::size_t> totals;
  void claim(std::size_t total) override { totals.push_back(total); }
};

// A decode claims the room of each buffer of its own before it exists: what the archive
// announces first, then the whole size at each growth, up to at least what came out; nothing
// for output that goes to the caller's block or stays borrowed.
TEST(ResultArchive, ADecodeClaimsItsRoomBeforeEachBuffer) {
  const std::string text(300000, 'x');
  const Bytes stream = deflate_text(text);
  const auto grows_to_the_output = [&](const std::vector<std::size_t>& totals) {
    return !totals.empty() && std::adjacent_find(totals.begin(), totals.end(), std::greater_equal<>()) ==
                                  totals.end() && totals.back() >= text.size();
  };
  for (const std::uint32_t hint : {0u, 1u, 300000u, 0xFFFFFFFFu}) {
    RecordedClaims claims;
    auto got = inflate_bounded(stream, hint, {}, &claims);
    ASSERT_TRUE(got.ok()) << hint;
    EXPECT_EQ(got.value().size, text.size());
    ASSERT_FALSE(claims.totals.empty()) << hint;
    EXPECT_EQ(claims.totals.front(), inflate_first_size(stream.size(), hint)) << hint;
    EXPECT_TRUE(grows_to_the_output(claims.totals)) << hint;
  }
  std::vector<std::uint8_t> block(text.size());
  RecordedClaims into_block;
  ASSERT_TRUE(inflate_bounded(stream, 300000, {block.data(), block.size()}, &into_block).ok());
  EXPECT_TRUE(into_block.totals.empty());

  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // An honest size in the header is claimed whole before the first, smaller, buffer.
  for (const std::uint32_t hint : {0u, 300000u}) {
    const Bytes zip = zip_around(stream, hint, crc);
    RecordedClaims claims;
    auto got = inflate_result_archive(zip, {}, StoredEntry::Copy, &claims);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value().size, text.size());
    ASSERT_FALSE(claims.totals.empty());
    EXPECT_EQ(claims.totals.front(), result_archive_announced_size(zip)) << hint;
    if (hint != 0) {
      EXPECT_EQ(claims.totals.front(), text.size());
    }
    EXPECT_GE(claims.totals.back(), text.size());
  }
  // A stored entry: its size when copied, nothing when borrowed.
  const Bytes raw(text.begin(), text.end());
  Bytes stored = zip_around(raw, static_cast<std::uint32_t>(raw.size()), crc);
  stored[8] = 0;
  for (const StoredEntry mode : {StoredEntry::Copy, StoredEntry::Borrow}) {
    RecordedClaims claims;
    auto got = inflate_result_archive(stored, {}, mode, &claims);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value().size, text.size());
    EXPECT_EQ(claims.totals, mode == StoredEntry::Copy ? std::vector<std::size_t>{text.size()}
                                                       : std::vector<std::size_t>{});
  }
}

}  // namespace
}  // namespace om
