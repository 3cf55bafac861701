/*
 * Checks the binary16-to-float widening against a reference computed from the format's definition,
 * over all 65536 bit patterns, and checks that the hardware and software widening paths, and the
 * scalar call, give the same bits. Every binary16 value is exact in double, so equality is the
 * expected outcome.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "core/half_float.h"

namespace om {
namespace {

// The value a binary16 pattern denotes, computed from its definition.
double reference(std::uint16_t h) {
  const int sign = h >> 15, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
  // A subnormal is man·2^-24 and a normal is (1024+man)·2^(exp-25); for example exp 15, man 0
  // gives 1024·2^-10 = 1.
  double v = exp == 0 ? std::ldexp(man, -24) : exp == 31 ? (man ? NAN : INFINITY)
                                                        : std::ldexp(1024 + man, exp - 25);
  return sign ? -v : v;
}

TEST(HalfFloat, SoftwarePathIsExactOnEveryPattern) {
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const float got = f16_to_f32_soft(static_cast<std::uint16_t>(h));
    const double want = reference(static_cast<std::uint16_t>(h));
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << h;
    } else {
      ASSERT_EQ(static_cast<double>(got), want) << h;
      // Equality treats -0 and +0 as equal, so the sign is compared separately.
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << h;
    }
  }
}

TEST(HalfFloat, HardwareAndSoftwarePathsAgreeBitForBit) {
  // The hardware path can only run where F16C is present.
  if (!half_float_hardware()) GTEST_SKIP() << "no F16C";
  std::vector<std::uint16_t> in(65536);
  for (std::uint32_t h = 0; h < 65536; ++h) in[h] = static_cast<std::uint16_t>(h);
  std::vector<float> hw(65536), sw(65536);
  widen_f16(in.data(), hw.data(), in.size(), HalfPath::Hardware);
  widen_f16(in.data(), sw.data(), in.size(), HalfPath::Software);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(hw[i]), std::bit_cast<std::uint32_t>(sw[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f16_to_f32(in[i])), std::bit_cast<std::uint32_t>(sw[i]));
  }
}

}  // namespace
}  // namespace om
