#pragma once
// The shared steps of the two back-offs: a send or error count turned into a doubling exponent
// (capped before it scales anything, so a 32-bit count never reaches a shift), and the scaling.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "submission/policy_constants.h"

namespace om::submission {

// count - 1, or 0 for a count of 0; at most the exponent cap.
constexpr std::uint32_t doubling_exponent(std::uint32_t count) {
  return std::min(count == 0 ? 0u : count - 1, kDoublingExponentCap);
}

// base * 2^exponent, capped: exact, since the exponent is small.
inline double doubled_capped(double base, std::uint32_t exponent, double cap) {
  return std::min(std::ldexp(base, static_cast<int>(exponent)), cap);
}

}  // namespace om::submission
