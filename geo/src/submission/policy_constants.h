#pragma once
// The numbers of the submission loop, in one place: every host asks the kernel for them, so all
// hosts send, poll and back off alike. Durations are seconds.

#include <cstdint>

namespace om::submission {

// Send time.
inline constexpr double kSendStallSeconds = 10.0;
// The budget is the byte count scaled by 2^-16 (65536 bytes a second), between its floor and
// ceiling.
inline constexpr int kSendBudgetScaleExponent = -16;
inline constexpr double kSendBudgetFloorSeconds = 60.0;
inline constexpr double kSendBudgetCeilingSeconds = 1800.0;

// Polling.
inline constexpr double kPollFirstDelaySeconds = 0.5;
inline constexpr double kPollDefaultTimeoutSeconds = 900.0;
inline constexpr double kPollIntervalPerSweepRequest = 0.5;
inline constexpr double kPollIntervalFloorEarly = 1.0;
inline constexpr double kPollIntervalFloorLate = 2.0;
inline constexpr double kPollIntervalLateFromSeconds = 10.0;
inline constexpr double kPollErrorDelayBase = 2.0;
inline constexpr double kPollErrorDelayCap = 30.0;

// Resends of a keyed tile submit.
inline constexpr double kResendDelayBase = 0.2;
inline constexpr double kResendDelayCap = 30.0;

// Both back-offs double per step up to this exponent; their 30 s caps are reached long before,
// and a count is capped here before it scales anything.
inline constexpr std::uint32_t kDoublingExponentCap = 16;

// The jitter factor is kJitterHalf * jitter + kJitterHalf: a band from 0.5 to 1.0.
inline constexpr double kJitterHalf = 0.5;

// From this many sends of one key on, a send that may have arrived is "uncertain".
inline constexpr std::uint32_t kUncertainFromSends = 6;

// Attempts one tile key gets in an area retry, the first included. A schedule never stores it.
inline constexpr std::uint32_t kAreaRetryMaxAttempts = 3;

}  // namespace om::submission
