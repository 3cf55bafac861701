/*
 * Out-of-line wrappers forwarding straight to std::sin and std::pow.
 */
#include "vegetation/libm_calls.h"

#include <cmath>

namespace om::vegetation {

double libm_sin(double radians) { return std::sin(radians); }
double libm_pow(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace om::vegetation
