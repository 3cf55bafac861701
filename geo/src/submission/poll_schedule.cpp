/*
 * Computes the poll interval after a sweep that answered, and the back-off after one that failed.
 * The back-off uses the shared doubling steps and a clamped jitter.
 */
#include "submission/poll_schedule.h"

#include <algorithm>
#include <cmath>

#include "submission/back_off.h"

namespace om::submission {

double poll_interval_seconds(double elapsed_s, std::uint32_t sweep_requests) {
  const bool early = elapsed_s < kPollIntervalLateFromSeconds || std::isnan(elapsed_s);
  const double floor = early ? kPollIntervalFloorEarly : kPollIntervalFloorLate;
  // Example: 5 sweep requests at 20 s elapsed give 2.5 s, which beats the late floor of 2.0.
  return std::max(kPollIntervalPerSweepRequest * static_cast<double>(sweep_requests), floor);
}

double poll_error_delay_seconds(std::uint32_t consecutive_errors, double jitter_unit,
                                std::optional<double> retry_after_s) {
  const double base =
      doubled_capped(kPollErrorDelayBase, doubling_exponent(consecutive_errors), kPollErrorDelayCap);
  double factor = 1.0;
  if (!std::isnan(jitter_unit)) {
    factor = kJitterHalf * std::clamp(jitter_unit, 0.0, 1.0) + kJitterHalf;
  }
  const double delay = base * factor;
  // Unlike the resend delay, a Retry-After here can only lengthen the wait: the longer of it and
  // the jittered delay is returned.
  if (retry_after_s && std::isfinite(*retry_after_s) && *retry_after_s > 0.0) {
    return std::max(*retry_after_s, delay);
  }
  return delay;
}

}  // namespace om::submission
