// Wrappers of the submission policy (register_area_retry): the loop's numbers, send
// classification, the bbox row filter, idempotency keys and the retry plan. All hold the lock
// but the row scan of bbox_meets_rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "submission/area_retry.h"
#include "submission/bbox_rows.h"
#include "submission/idempotency_key.h"
#include "submission/poll_schedule.h"
#include "submission/retry_plan.h"
#include "submission/send_budget.h"
#include "submission/transport_choice.h"

namespace om::py {

// The kernel's answer for the analysis name comes back as a host bool.
OM_FUNCTION_DOC(tile_location_applies, "(analysis_type)",
                "True when a tile payload of `analysis_type` carries the tile centroid as its\n"
                "`latitude` / `longitude`: the known analyses that have a binary route.") {
  const Text analysis = args.get<Text>("analysis_type");
  return to_bool(submission::tile_location_applies(analysis.text));
}

OM_FUNCTION_DOC(bbox_meets_rows, "(rows, query)",
                "One byte per row of little-endian f64 (west, south, east, north) in `rows`: 1\n"
                "when the row meets the `query` rectangle (same order), else 0. Intervals are\n"
                "closed; a row with a missing (NaN) member meets every rectangle; no wrap at\n"
                "180 degrees. The rows are scanned without the interpreter lock.") {
  // Each row is four f64, 32 bytes, and yields one result byte: 96 bytes of rows give a three-byte
  // result.
  const Bytes rows = args.get<Bytes>("rows");
  const auto query = args.get<std::array<double, 4>>("query");
  // The row buffer's length is checked while the lock is held and before the result is made, so a
  // refused length allocates nothing.
  unwrap(submission::check_bbox_bytes(rows.size));
  FreshBytes out = fresh_bytes(submission::bbox_row_count(rows.size));
  // The scan writes straight into the result object's bytes with the lock released.
  auto done =
      without_gil([&] { return submission::bbox_meets_rows(rows.span(), query, out.data); });
  // A scan failure is raised only after the lock is back, and the unfinished result goes with
  // `out`.
  unwrap(std::move(done));
  return std::move(out.object);
}

OM_FUNCTION_DOC(default_transport, "(analysis_type)",
                "The transport for `analysis_type` when the caller names none: \"binary\", or\n"
                "\"json\" for an analysis with no binary route.") {
  const Text analysis = args.get<Text>("analysis_type");
  // The kernel's transport choice is turned into its host word through the kTransports table.
  return to_str(submission::kTransports.word(submission::default_transport(analysis.text)));
}

OM_FUNCTION_DOC(send_budget_seconds, "(byte_length)",
                "The total time allowed to send `byte_length` bytes of request body, in seconds:\n"
                "one second per 65536 bytes, at least 60 and at most 1800.") {
  // By the rule above: 10485760 bytes give 160 seconds; 1048576 bytes give 16, which is raised to
  // 60; 209715200 bytes give 3200, which is cut to 1800.
  const auto byte_length = args.get<std::uint64_t>("byte_length");
  return to_float(submission::send_budget_seconds(byte_length));
}

OM_FUNCTION_NOARGS(send_stall_seconds,
                   "The longest time no body byte may move before a send stops, in seconds.") {
  return to_float(submission::send_stall_seconds());
}

OM_FUNCTION_DOC(poll_interval_seconds, "(elapsed_s, sweep_requests)",
                "The wait before the next status sweep after a sweep that answered, in seconds.") {
  // Both arguments pass to the kernel as given; the sweep count is read as an unsigned 32-bit
  // value.
  const double elapsed = args.get<double>("elapsed_s");
  const auto sweeps = args.get<std::uint32_t>("sweep_requests");
  return to_float(submission::poll_interval_seconds(elapsed, sweeps));
}

OM_FUNCTION_DOC(poll_error_delay_seconds, "(consecutive_errors, jitter_unit, retry_after_s=None)",
                "The wait before the next status sweep after a sweep that failed (HTTP 429, 5xx,\n"
                "network), in seconds; a longer finite positive `retry_after_s` wins.") {
  const auto errors = args.get<std::uint32_t>("consecutive_errors");
  const double jitter = args.get<double>("jitter_unit");
  // A missing `retry_after_s` reaches the kernel as an empty optional, leaving the delay to the
  // error count and jitter alone.
  const auto retry_after = args.get<std::optional<double>>("retry_after_s");
  return to_float(submission::poll_error_delay_seconds(errors, jitter, retry_after));
}

OM_FUNCTION_NOARGS(poll_default_timeout_seconds,
                   "The default time a client waits for a job or an area run, in seconds.") {
  return to_float(submission::poll_default_timeout_seconds());
}

OM_FUNCTION_NOARGS(poll_first_delay_seconds,
                   "The wait before the first status sweep of a wait, in seconds.") {
  return to_float(submission::poll_first_delay_seconds());
}

OM_FUNCTION_DOC(area_idempotency_key, "(run_id, job_key, attempt)",
                "The `Idempotency-Key` header value of one tile submit: 64 lowercase hex digits,\n"
                "the same for the same run id, job key and attempt.") {
  // The key depends only on run id, job key and attempt, so every resend of one attempt carries
  // the same header.
  const Text run_id = args.get<Text>("run_id");
  const Text job_key = args.get<Text>("job_key");
  const auto attempt = args.get<std::uint32_t>("attempt");
  return to_str(submission::idempotency_key(run_id.text, job_key.text, attempt));
}

OM_FUNCTION_DOC(plan_area_retry, "(input)",
                "The retry plan of an area schedule: a `RetryPlanInput` JSON document in (str or\n"
                "bytes), a `RetryPlan` JSON document out (str). Raises ValueError on a bad input.") {
  // Document accepts str or bytes; the kernel's refusal of the plan input is raised by unwrap.
  const Document input = args.get<Document>("input");
  return to_str(unwrap(submission::plan_retry(input.text)));
}

OM_FUNCTION_NOARGS(area_retry_max_attempts,
                   "The per-key attempt cap of an area retry, the first attempt included; one\n"
                   "kernel constant that a schedule does not store.") {
  // The kernel's cap is widened to a 64-bit unsigned value before it becomes a host int.
  return to_int(std::uint64_t{submission::area_retry_max_attempts()});
}

OM_FUNCTION_DOC(submit_resend_delay_seconds, "(sends_done, jitter_unit, retry_after_s=None)",
                "The wait before the next same-key send of a keyed tile submit, in seconds; a\n"
                "finite positive `retry_after_s` replaces it.") {
  const auto sends = args.get<std::uint32_t>("sends_done");
  const double jitter = args.get<double>("jitter_unit");
  // As with the poll delay, an absent `retry_after_s` is an empty optional; the kernel decides
  // when a given one replaces the delay.
  const auto retry_after = args.get<std::optional<double>>("retry_after_s");
  return to_float(submission::submit_resend_delay_seconds(sends, jitter, retry_after));
}

OM_FUNCTION_DOC(classify_submit_send, "(answer, sends_done, status=None)",
                "The next step after one keyed tile submit send (\"accepted\", \"resend\",\n"
                "\"uncertain\" or \"definite_fail\"); `sends_done` counts the sends of this key so\n"
                "far, at least 1. Raises ValueError on an unknown `answer`.") {
  const Text answer = args.get<Text>("answer");
  const auto sends = args.get<std::uint32_t>("sends_done");
  // An absent `status` reaches the kernel as an empty optional.
  const auto status = args.get<std::optional<std::uint16_t>>("status");
  // An unknown answer text is refused by the kernel and raised by unwrap; a step that is found
  // becomes its host word through kSendSteps.
  const auto step = unwrap(submission::classify_submit_send(answer.text, sends, status));
  return to_str(submission::kSendSteps.word(step));
}

}  // namespace om::py
