#pragma once
// Keyed tile submits: how long to wait before the next send of a key, what the outcome of one
// send means, and how many attempts a key gets.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/word_table.h"
#include "submission/policy_constants.h"
#include "submission/submission_error.h"

namespace om::submission {

// What the host saw after one send.
enum class SendAnswer : std::uint8_t { Status, BeforeSend, AfterSend, Unreadable2xx };
inline constexpr auto kSendAnswers = make_word_table<SendAnswer>(
    kUnknownSendAnswerText, {{SendAnswer::Status, "status"},
                             {SendAnswer::BeforeSend, "before_send"},
                             {SendAnswer::AfterSend, "after_send"},
                             {SendAnswer::Unreadable2xx, "unreadable_2xx"}});

// The next step for that key.
enum class SendStep : std::uint8_t { Accepted, Resend, Uncertain, DefiniteFail };
inline constexpr auto kSendSteps = make_word_table<SendStep>(
    "unknown send step {1} (expected one of: {2})", {{SendStep::Accepted, "accepted"},
                                                     {SendStep::Resend, "resend"},
                                                     {SendStep::Uncertain, "uncertain"},
                                                     {SendStep::DefiniteFail, "definite_fail"}});

constexpr std::uint32_t area_retry_max_attempts() { return kAreaRetryMaxAttempts; }

// A finite positive Retry-After replaces the delay outright. Otherwise 0.2 s doubled per further
// send up to 30 s, times (0.5 * jitter + 0.5) with the jitter as given: not clamped, so NaN
// gives NaN. The poll back-off differs: it clamps its jitter and takes the longer of the two.
double submit_resend_delay_seconds(std::uint32_t sends_done, double jitter_unit,
                                   std::optional<double> retry_after_s);

// The step after one send of a key that has been sent `sends_done` times; `answer` is judged
// byte for byte.
Result<SendStep, SubmissionError> classify_submit_send(std::string_view answer,
                                                       std::uint32_t sends_done,
                                                       std::optional<std::uint16_t> status);

}  // namespace om::submission
