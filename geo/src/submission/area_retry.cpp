/*
 * Maps one send of a keyed tile submit to its next step, and computes the wait before the next
 * send. classify_submit_send reads the answer word through kSendAnswers, then reads the HTTP
 * status only for the "status" answer. The delay scales the shared doubling back-off by the jitter
 * factor, unless a usable Retry-After replaces it.
 */
#include "submission/area_retry.h"

#include <cmath>

#include "submission/back_off.h"

namespace om::submission {
namespace {

SendStep by_count(std::uint32_t sends_done) {
  // With kUncertainFromSends at 6, five sends done still gives Resend, and six or more gives
  // Uncertain.
  return sends_done >= kUncertainFromSends ? SendStep::Uncertain : SendStep::Resend;
}

constexpr std::uint16_t kTooManyRequests = 429;

}  // namespace

double submit_resend_delay_seconds(std::uint32_t sends_done, double jitter_unit,
                                   std::optional<double> retry_after_s) {
  const std::uint32_t k = doubling_exponent(sends_done);
  if (retry_after_s && std::isfinite(*retry_after_s) && *retry_after_s > 0.0) return *retry_after_s;
  const double base = doubled_capped(kResendDelayBase, k, kResendDelayCap);
  // Example: three sends done gives exponent 2 and a base of 0.8 s; a jitter of 0 gives 0.4 s, and
  // a jitter of 1 gives 0.8 s.
  return (kJitterHalf * jitter_unit + kJitterHalf) * base;
}

Result<SendStep, SubmissionError> classify_submit_send(std::string_view answer,
                                                       std::uint32_t sends_done,
                                                       std::optional<std::uint16_t> status) {
  const std::optional<SendAnswer> a = kSendAnswers.find(answer);
  if (!a) return fail(SubmissionError::unknown_send_answer(answer));
  // Every answer other than status, before_send included, is judged by the send count alone.
  if (*a != SendAnswer::Status) return by_count(sends_done);
  if (!status) return fail(SubmissionError::of(SubmissionErrorKind::StatusNeedsHttpStatus));
  const std::uint16_t s = *status;
  if (s >= 200 && s <= 299) return SendStep::Accepted;
  // A 429 resends whatever the count, so a rate-limited key never turns uncertain here.
  if (s == kTooManyRequests) return SendStep::Resend;
  if (s >= 500 && s <= 599) return by_count(sends_done);
  return SendStep::DefiniteFail;
}

}  // namespace om::submission
