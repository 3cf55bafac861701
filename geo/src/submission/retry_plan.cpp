/*
 * Turns a RetryPlanInput JSON document into the RetryPlan JSON. plan_retry reads the input and
 * picks the run id. merge_keys folds repeats of a key into one slot, kept in order of first
 * appearance. decide sorts each slot into the resubmit, exhausted or held-uncertain list and
 * records its attempt. write_plan then emits the document through one template twice: with Count
 * to size the string, then with Write to fill it.
 */
#include "submission/retry_plan.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "flat_table/growth_safe_table.h"
#include "json/string_escape.h"
#include "submission/area_retry.h"
#include "submission/idempotency_key.h"

namespace om::submission {
namespace {

// A key after its repeats are merged; the key text is borrowed from the input.
struct Merged {
  std::string_view key;
  SubmitOutcome submit;
  std::optional<JobStatus> job_status;
  std::optional<std::uint32_t> attempt;
};

void merge_into(Merged& m, const KeyState& later) {
  // This relies on the order Accepted < Failed < Uncertain: failed then accepted stays failed, and
  // accepted then uncertain becomes uncertain.
  m.submit = std::max(m.submit, later.submit);
  // The first job status seen wins; later ones only fill a gap.
  if (!m.job_status) m.job_status = later.job_status;
  // When both attempts are given, the larger is kept; a missing later attempt never erases a given
  // one.
  if (m.attempt && later.attempt) {
    m.attempt = std::max(*m.attempt, *later.attempt);
  } else if (!m.attempt) {
    m.attempt = later.attempt;
  }
}

// Slots in order of first appearance; the map only finds a key's slot, so its hashing (and its
// seed) never shows in the plan.
std::vector<Merged> merge_keys(const std::vector<KeyState>& states) {
  std::vector<Merged> slots;
  flat_table::Map<std::string_view, std::uint32_t> slot_of;
  slot_of.reserve(states.size());
  for (const KeyState& s : states) {
    // The index is taken before push_back, so it is the new slot's position. The stored views
    // point into the KeyState strings, so `states` must outlive the slots.
    const auto [it, fresh] = slot_of.try_emplace(s.key, static_cast<std::uint32_t>(slots.size()));
    if (fresh) {
      slots.push_back({s.key, s.submit, s.job_status, s.attempt});
    } else {
      merge_into(slots[it->second], s);
    }
  }
  return slots;
}

struct Resubmit {
  std::string_view key;
  std::uint32_t attempt;
  ResubmitReason reason;
};

struct Plan {
  std::string_view run_id;
  std::vector<Resubmit> resubmit;
  std::vector<std::string_view> exhausted;
  std::vector<std::string_view> held_uncertain;
  std::vector<std::pair<std::string_view, std::uint32_t>> attempts;  // sorted by key bytes
};

Plan decide(std::vector<Merged> slots, std::string_view run_id, bool schedule_run_id) {
  // With the cap at 3, a failed key already at attempt 3 goes to exhausted instead of resubmit.
  constexpr std::uint32_t cap = area_retry_max_attempts();
  Plan plan{run_id, {}, {}, {}, {}};
  for (const Merged& m : slots) {
    const std::uint32_t a = m.attempt.value_or(1);
    std::uint32_t after = a;
    const bool job_failed = m.job_status == JobStatus::Failed;
    // Example: a failed submit at attempt 2 is resubmitted as attempt 3 with reason failedSubmit,
    // and its attempts entry becomes 3. A failed submit takes that reason even when its job also
    // failed.
    if (m.submit == SubmitOutcome::Failed || job_failed) {
      if (a < cap) {
        after = a + 1;
        plan.resubmit.push_back({m.key, after, m.submit == SubmitOutcome::Failed
                                                    ? ResubmitReason::FailedSubmit
                                                    : ResubmitReason::ComputeFailed});
      } else {
        plan.exhausted.push_back(m.key);
      }
    } else if (m.submit == SubmitOutcome::Uncertain && !m.job_status) {
      if (schedule_run_id) {
        plan.resubmit.push_back({m.key, a, ResubmitReason::Uncertain});
      } else {
        plan.held_uncertain.push_back(m.key);
      }
    }
    // Only attempts above 1 are listed, so keys still on their first attempt leave no entry.
    if (after > 1) plan.attempts.emplace_back(m.key, after);
  }
  // Keys are unique after the merge, so any sort gives the one byte order.
  std::sort(plan.attempts.begin(), plan.attempts.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  return plan;
}

// Counts the bytes of the document first (Count), then writes them into a block of exactly that
// size (Write), so the output is written once.
struct Count {
  // Count must mirror every byte Write emits, because Write fills a string of exactly n bytes and
  // any byte Count missed would overrun it.
  std::size_t n = 0;
  void raw(std::string_view s) { n += s.size(); }
  void string(std::string_view s) { n += json::json_string_length(s); }
  void number(std::uint32_t v) {
    char digits[10];
    n += static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  }
  // This ignores the key source, which is null on the counting pass.
  void idempotency_key(const RunIdempotencyKeys*, std::string_view, std::uint32_t) {
    n += kIdempotencyKeyLength;
  }
};

struct Write {
  char* p;
  void raw(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void string(std::string_view s) { p = json::write_json_string(p, s); }
  // The p + 10 bound holds any uint32, matching the digits Count added.
  void number(std::uint32_t v) { p = std::to_chars(p, p + 10, v).ptr; }
  void idempotency_key(const RunIdempotencyKeys* keys, std::string_view key, std::uint32_t attempt) {
    keys->write(key, attempt, p);
    p += kIdempotencyKeyLength;
  }
};

template <class Out>
void write_key_list(Out& out, const std::vector<std::string_view>& keys) {
  out.raw("[");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out.raw(",");
    out.string(keys[i]);
  }
  out.raw("]");
}

template <class Out>
void write_plan(Out& out, const Plan& plan, const RunIdempotencyKeys* keys) {
  out.raw("{\"runId\":");
  out.string(plan.run_id);
  out.raw(",\"resubmit\":[");
  for (std::size_t i = 0; i < plan.resubmit.size(); ++i) {
    const Resubmit& r = plan.resubmit[i];
    // The comma goes before every resubmit entry but the first.
    out.raw(i == 0 ? "{\"key\":" : ",{\"key\":");
    out.string(r.key);
    out.raw(",\"attempt\":");
    out.number(r.attempt);
    out.raw(",\"idempotencyKey\":\"");
    out.idempotency_key(keys, r.key, r.attempt);
    out.raw("\",\"reason\":\"");
    // The reason is written raw inside quotes, so it is not escaped like key strings are.
    out.raw(kResubmitReasons.word(r.reason));
    out.raw("\"}");
  }
  out.raw("],\"exhausted\":");
  write_key_list(out, plan.exhausted);
  out.raw(",\"heldUncertain\":");
  write_key_list(out, plan.held_uncertain);
  out.raw(",\"attempts\":{");
  for (std::size_t i = 0; i < plan.attempts.size(); ++i) {
    if (i != 0) out.raw(",");
    out.string(plan.attempts[i].first);
    out.raw(":");
    out.number(plan.attempts[i].second);
  }
  out.raw("}}");
}

}  // namespace

Result<std::string, SubmissionError> plan_retry(std::string_view input) {
  auto read = json::read_typed<RetryPlanInput>(input);
  if (!read.ok()) return fail(SubmissionError::plan_input(read.error().message()));
  const RetryPlanInput& in = read.value();

  const bool schedule_run_id = in.run_id.has_value();
  // fresh_run_id is consulted only when runId is absent; a present but empty runId is refused
  // rather than falling back.
  const std::optional<std::string>& chosen = schedule_run_id ? in.run_id : in.fresh_run_id;
  if (!chosen) return fail(SubmissionError::of(SubmissionErrorKind::PlanNoRunId));
  if (chosen->empty()) return fail(SubmissionError::of(SubmissionErrorKind::PlanEmptyRunId));

  const Plan plan = decide(merge_keys(in.keys.value), *chosen, schedule_run_id);

  Count count;
  // The counting pass gets no key source, since Count only adds the fixed digest length.
  write_plan(count, plan, nullptr);
  // The string is allocated once at its final size, and the writing pass overwrites every byte.
  std::string out(count.n, '\0');
  // The tag and run id are hashed once here for all resubmit entries.
  const RunIdempotencyKeys keys(*chosen);
  Write write{out.data()};
  write_plan(write, plan, &keys);
  return out;
}

}  // namespace om::submission
