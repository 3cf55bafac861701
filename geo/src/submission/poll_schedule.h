#pragma once
// When the host sweeps job statuses: the first delay, the interval after a sweep that answered,
// the back-off after one that failed, and how long a wait lasts by default.

#include <cstdint>
#include <optional>

#include "submission/policy_constants.h"

namespace om::submission {

constexpr double poll_first_delay_seconds() { return kPollFirstDelaySeconds; }
constexpr double poll_default_timeout_seconds() { return kPollDefaultTimeoutSeconds; }

// The larger of 0.5 per sweep request and the floor: 1.0 before 10 s have elapsed (NaN counts as
// before), 2.0 from then on.
double poll_interval_seconds(double elapsed_s, std::uint32_t sweep_requests);

// 2 s doubled per further consecutive error up to 30 s, times the jitter factor (the jitter
// clamped into [0, 1], NaN read as 1); a finite positive Retry-After wins when it is longer.
double poll_error_delay_seconds(std::uint32_t consecutive_errors, double jitter_unit,
                                std::optional<double> retry_after_s);

}  // namespace om::submission
