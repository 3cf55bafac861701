#include "core/finite_range.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/parallel.h"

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

constexpr RangePath kPaths[] = {RangePath::Portable, RangePath::Sse2, RangePath::Avx2};

const char* path_name(RangePath p) {
  return p == RangePath::Portable ? "portable" : p == RangePath::Sse2 ? "sse2" : "avx2";
}

// The plain loop every path is held to, written apart from the library's: the count, the ends
// compared as doubles, and a zero end as +0.0.
template <class T>
FiniteMinMax reference(const unsigned char* p, std::size_t n) {
  FiniteMinMax r;
  for (std::size_t i = 0; i < n; ++i) {
    T t;
    std::memcpy(&t, p + i * sizeof(T), sizeof(T));
    const double v = t;
    if (!std::isfinite(v)) continue;
    r.lo = r.count == 0 || v < r.lo ? v : r.lo;
    r.hi = r.count == 0 || v > r.hi ? v : r.hi;
    ++r.count;
  }
  if (r.count == 0) return FiniteMinMax{};
  if (r.lo == 0.0) r.lo = 0.0;
  if (r.hi == 0.0) r.hi = 0.0;
  return r;
}

template <class T>
FiniteMinMax pass(const unsigned char* p, std::size_t n, RangePath path) {
  return sizeof(T) == 8 ? finite_min_max_f64(p, n, path) : finite_min_max_f32(p, n, path);
}

// Bit for bit, so a zero end's sign counts.
void expect_same(const FiniteMinMax& want, const FiniteMinMax& got, const char* what) {
  EXPECT_EQ(want.count, got.count) << what;
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  EXPECT_EQ(bits(want.lo), bits(got.lo)) << what << " lo " << got.lo;
  EXPECT_EQ(bits(want.hi), bits(got.hi)) << what << " hi " << got.hi;
}

// Cells drawn from one of four mixes: any bit pattern (the largest magnitudes included); ordinary
// values strewn with specials;
// specials only (so zero ends and all-non-finite runs are common); NaN only.
template <class T>
std::vector<unsigned char> random_cells(std::mt19937_64& g, std::size_t n, int mix) {
  constexpr T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  const T denormal = std::numeric_limits<T>::denorm_min() * T(3);
  const T specials[] = {nan, -nan, inf, -inf, T(0), -T(0), denormal, -denormal};
  std::normal_distribution<double> normal(0.0, 100.0);
  std::vector<unsigned char> out(n * sizeof(T));
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    if (mix == 0) {
      const std::uint64_t bits = g();
      std::memcpy(&v, &bits, sizeof(T));
    } else if (mix == 1) {
      v = g() % 4 == 0 ? specials[g() % 8] : static_cast<T>(normal(g));
    } else if (mix == 2) {
      v = specials[g() % 8];
    } else {
      v = nan;
    }
    std::memcpy(&out[i * sizeof(T)], &v, sizeof(T));
  }
  return out;
}

// Every path the processor runs against the plain loop: lengths 0..300 (every vector width and
// tail), starts at every byte offset up to a 32-byte line, four mixes of cells.
TEST(FiniteMinMax, EveryPathEqualsReference) {
  std::mt19937_64 g(37);
  std::vector<RangePath> paths;
  for (RangePath p : kPaths) {
    if (range_path_supported(p)) paths.push_back(p);
    else std::printf("the %s loop is not run on this processor\n", path_name(p));
  }
  auto run = [&](auto zero) {
    using T = decltype(zero);
    for (int mix = 0; mix < 4; ++mix) {
      for (std::size_t n = 0; n <= 300; ++n) {
        const std::size_t offset = g() % 32;
        std::vector<unsigned char> buf(offset);
        const auto cells = random_cells<T>(g, n, mix);
        buf.insert(buf.end(), cells.begin(), cells.end());
        const unsigned char* p = buf.data() + offset;
        const FiniteMinMax want = reference<T>(p, n);
        for (RangePath path : paths) {
          SCOPED_TRACE(testing::Message() << path_name(path) << " f" << sizeof(T) << " mix " << mix
                                          << " n " << n << " offset " << offset);
          expect_same(want, pass<T>(p, n, path), "");
        }
        expect_same(want, pass<T>(p, n, RangePath::Auto), "auto");
      }
    }
  };
  run(0.0);
  run(0.0f);
}

// A zero end is +0.0 whatever the zeros' signs and places, on every path.
TEST(FiniteMinMax, ZeroEndsArePositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (RangePath path : kPaths) {
    if (!range_path_supported(path)) continue;
    for (std::size_t at = 0; at < 70; at += 7) {
      std::vector<double> cells(70, nan);
      cells[at] = -0.0;
      FiniteMinMax r = finite_min_max_f64(cells.data(), cells.size(), path);
      EXPECT_EQ(r.count, 1u);
      EXPECT_FALSE(std::signbit(r.lo) || std::signbit(r.hi)) << path_name(path) << " " << at;
      cells[(at + 33) % 70] = 0.0;
      cells[(at + 50) % 70] = -2.0;
      std::vector<float> floats(cells.begin(), cells.end());
      r = finite_min_max_f32(floats.data(), floats.size(), path);
      EXPECT_EQ(r.count, 3u);
      EXPECT_EQ(r.lo, -2.0);
      EXPECT_FALSE(std::signbit(r.hi)) << path_name(path) << " " << at;
    }
  }
}

// A buffer large enough to be split across the pool: the same result on one thread and many, on
// every path, with the ends planted in the last partial stretch and at an odd start.
TEST(FiniteMinMax, SplitEqualsOneThread) {
  std::mt19937_64 g(5);
  auto run = [&](auto zero) {
    using T = decltype(zero);
    const std::size_t n = (std::size_t{1} << 20) + 77;  // well past the split, stretches and a tail
    std::vector<unsigned char> buf(1 + n * sizeof(T));
    const auto cells = random_cells<T>(g, n, 1);
    std::memcpy(buf.data() + 1, cells.data(), cells.size());
    const T ends[] = {T(-1e30), T(1e30), -T(0)};
    std::memcpy(&buf[1 + (n - 5) * sizeof(T)], &ends[0], sizeof(T));
    std::memcpy(&buf[1 + (n - 40) * sizeof(T)], &ends[1], sizeof(T));
    const unsigned char* p = buf.data() + 1;
    const FiniteMinMax want = reference<T>(p, n);
    ASSERT_EQ(want.lo, static_cast<double>(ends[0]));
    ASSERT_EQ(want.hi, static_cast<double>(ends[1]));
    for (RangePath path : kPaths) {
      if (!range_path_supported(path)) continue;
      for (std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
        std::optional<ThreadLimit> limit;
        if (threads) limit.emplace(threads);
        SCOPED_TRACE(testing::Message()
                     << path_name(path) << " f" << sizeof(T) << " threads " << threads);
        expect_same(want, pass<T>(p, n, path), "");
      }
    }
  };
  run(0.0);
  run(0.0f);
}

}  // namespace
}  // namespace om
