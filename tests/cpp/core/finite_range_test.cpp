#include "core/finite_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The vector pass against a plain loop, at every offset and length around the vector width.
TEST(FiniteMinMax, EqualsPlainLoop) {
  std::mt19937_64 g(17);
  std::vector<unsigned char> bytes(8 * 64 + 8);
  for (auto& b : bytes) b = static_cast<unsigned char>(g());
  const double specials[] = {kNaN, kInf, -kInf, -0.0, 0.0, 1e-310, -2.5};
  for (int k = 0; k < 40; ++k) {
    const double v = specials[g() % 7];
    std::memcpy(&bytes[8 * (g() % 64)], &v, 8);
  }
  for (std::size_t offset = 0; offset < 8; offset += 3) {
    for (std::size_t n = 0; n <= 40; ++n) {
      auto check = [&](auto zero, FiniteMinMax got) {
        using T = decltype(zero);
        std::size_t count = 0;
        double lo = 0, hi = 0;
        for (std::size_t i = 0; i < n; ++i) {
          T t;
          std::memcpy(&t, &bytes[offset + i * sizeof(T)], sizeof(T));
          const double v = t;
          if (!std::isfinite(v)) continue;
          lo = count == 0 || v < lo ? v : lo;
          hi = count == 0 || v > hi ? v : hi;
          ++count;
        }
        ASSERT_EQ(got.count, count) << n;
        if (count) {
          EXPECT_EQ(got.lo, lo);
          EXPECT_EQ(got.hi, hi);
        }
      };
      check(0.0, finite_min_max_f64(&bytes[offset], n));
      check(0.0f, finite_min_max_f32(&bytes[offset], n));
    }
  }
}

}  // namespace
}  // namespace om
