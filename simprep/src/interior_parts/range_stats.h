#pragma once
// The arithmetic of a range-split floor, shared by the join of worker JSON and the join of
// frames so the two cannot drift: the floor-wide internal reflection component, the df of a
// sensor completed from its base, and the statistics of one room. The order of the operations is
// the worker's and is part of the result: the values must agree to the last bit.

#include <array>
#include <cstdint>
#include <vector>

namespace om::interior {

// (rho * (W * (sum_sc / n))) / (A * (1 - rho)); 0 when n is 0 or the divisor is not above 0.
double floor_irc(double sum_sc, std::uint64_t total, double window_area, double floor_area,
                 double rho_avg);

// ((base + irc) / 10000) * 100, unrounded.
inline double completed_df(double base, double irc) { return ((base + irc) / 10000.0) * 100.0; }

// mean, median, min, max, the share of values >= 2.0 in percent, in this order.
struct RoomStats {
  std::array<double, 5> values{};
  double mean() const { return values[0]; }
};

// The statistics of a room's values (at least one), which are sorted ascending in IEEE total
// order on the way; the mean sums the sorted values from -0.0.
RoomStats room_stats(std::vector<double>& values);

}  // namespace om::interior
