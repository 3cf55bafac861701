#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace om {
namespace {

// zlib is the oracle; every length from 0 to 300 and a few long ones, from several starts.
TEST(Crc32, FoldingAgreesWithZlib) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(1 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 4096u, 65537u, 1u << 20}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (const std::size_t offset : {0u, 1u, 13u}) {
      if (offset + n > data.size()) continue;
      const auto want = static_cast<std::uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(n)));
      ASSERT_EQ(crc32_update(0, data.data() + offset, n), want) << n << " at " << offset;
      // Continued in two pieces.
      const std::size_t half = n / 3;
      const std::uint32_t first = crc32_update(0, data.data() + offset, half);
      ASSERT_EQ(crc32_update(first, data.data() + offset + half, n - half), want) << n;
    }
  }
}

}  // namespace
}  // namespace om
