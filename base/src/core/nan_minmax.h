#pragma once
// The smaller and larger of two doubles where a NaN on either side is passed over (the other
// value wins; two NaNs give NaN). Ties return the first value.

#include <cmath>

namespace om {

inline double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

inline double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

}  // namespace om
