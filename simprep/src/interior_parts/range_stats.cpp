#include "interior_parts/range_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace om::interior {

namespace {

// The IEEE 754 total order as a signed integer order of the bits: negatives mirrored.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Ascending signed order of the keys: a radix sort on the unsigned images (sign bit flipped)
// for large rooms, where it beats comparison sorting several times over.
void sort_keys(std::vector<std::int64_t>& keys) {
  if (keys.size() < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr std::uint64_t kFlip = std::uint64_t{1} << 63;
  std::vector<std::uint64_t> a(keys.size()), b(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) a[i] = static_cast<std::uint64_t>(keys[i]) ^ kFlip;
  std::vector<std::size_t> count(1 << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint64_t v : a) ++count[(v >> shift) & 0xFFFF];
    if (count[(a[0] >> shift) & 0xFFFF] == a.size()) continue;  // one digit: nothing moves
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (std::uint64_t v : a) b[count[(v >> shift) & 0xFFFF]++] = v;
    a.swap(b);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::int64_t>(a[i] ^ kFlip);
}

}  // namespace

double floor_irc(double sum_sc, std::uint64_t total, double window_area, double floor_area,
                 double rho_avg) {
  if (total == 0) return 0.0;
  const double d = floor_area * (1.0 - rho_avg);
  if (!(d > 0.0)) return 0.0;
  return (rho_avg * (window_area * (sum_sc / static_cast<double>(total)))) / d;
}

RoomStats room_stats(std::vector<double>& v) {
  // Sorted as integers: the total order's keys, mapped back afterwards (the map is its own
  // inverse).
  std::vector<std::int64_t> keys(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) keys[i] = total_order_key(v[i]);
  sort_keys(keys);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::bit_cast<double>(total_order_key(std::bit_cast<double>(keys[i])));
  const std::size_t n = v.size();
  double sum = -0.0;
  std::uint64_t ge2 = 0;
  for (double x : v) {
    sum += x;
    if (x >= 2.0) ++ge2;
  }
  const double count = static_cast<double>(n);
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
  return {{sum / count, median, v.front(), v.back(), static_cast<double>(ge2) * 100.0 / count}};
}

}  // namespace om::interior
