#pragma once
// How long a request body may take to send, and how long it may stall.

#include <cstdint>

#include "submission/policy_constants.h"

namespace om::submission {

// byte_length as the nearest double, scaled by 2^-16 (exactly), then held between 60 and 1800.
double send_budget_seconds(std::uint64_t byte_length);

constexpr double send_stall_seconds() { return kSendStallSeconds; }

}  // namespace om::submission
