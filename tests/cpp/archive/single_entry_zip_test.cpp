/*
 * Tests write_single_entry_zip: the byte layout of a tiny stored entry, and the refusal of sizes,
 * offsets and names the format cannot hold without ZIP64. Reserved maps read-only anonymous pages
 * with MAP_NORESERVE, so an input above 4 GiB can be passed without using memory, as long as the
 * writer refuses before reading it.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "archive/single_entry_zip.h"

namespace om::archive {
namespace {

// A span of `n` readable bytes that costs no memory until touched (zero pages).
struct Reserved {
  explicit Reserved(std::size_t n) : size(n) {
    // On failure mmap leaves ptr as MAP_FAILED; the destructor checks for it and the test asserts
    // against it.
    ptr = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Reserved() {
    if (ptr != MAP_FAILED) munmap(ptr, size);
  }
  std::span<const std::uint8_t> span() const { return {static_cast<const std::uint8_t*>(ptr), size}; }
  void* ptr;
  std::size_t size;
};

TEST(SingleEntryZip, StoredLayout) {
  const std::string data = "hello";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  auto r = write_single_entry_zip("a.txt", bytes, ZipMethod::Stored, bytes);
  ASSERT_TRUE(r.ok());
  const auto& z = r.value();
  // 30-byte local header, 46-byte central header and 22-byte end record make 98, plus the name
  // "a.txt" twice and the 5 data bytes: 113. The data starts at 30 + 5 = 35.
  ASSERT_EQ(z.size(), 98u + 2 * 5 + 5);
  EXPECT_EQ(std::string(z.begin() + 35, z.begin() + 40), "hello");
  EXPECT_EQ(z[8], 0);  // method
}

// No ZIP64: sizes beyond 32 bits are refused before a byte is read.
TEST(SingleEntryZip, RefusesWhatNeedsZip64) {
  const std::size_t big = (std::size_t{1} << 32) + 1;
  Reserved huge(big);
  ASSERT_NE(huge.ptr, MAP_FAILED);
  const std::span<const std::uint8_t> small;
  auto stored = write_single_entry_zip("payload.json", huge.span(), ZipMethod::Stored, huge.span());
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(),
            "ZIP entry cannot be written without ZIP64: its uncompressed size is 4294967297 bytes, "
            "above the 32-bit limit of 4294967295");
  // Empty data with 2^32 - 20 compressed bytes: 30 + 12 (the name) + 4294967276 puts the central
  // directory at 4294967318, past the 32-bit limit.
  auto offset = write_single_entry_zip("payload.json", small, ZipMethod::Deflate,
                                       huge.span().first((std::size_t{1} << 32) - 20));
  ASSERT_FALSE(offset.ok());
  EXPECT_NE(offset.error().message().find("central directory offset is 4294967318 bytes"),
            std::string::npos);
  // 70000 bytes cannot fit the 16-bit name-length field, whose limit is 65535.
  const std::string long_name(70000, 'n');
  EXPECT_FALSE(write_single_entry_zip(long_name, small, ZipMethod::Stored, small).ok());
}

}  // namespace
}  // namespace om::archive
