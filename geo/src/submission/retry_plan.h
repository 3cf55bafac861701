#pragma once
// The retry plan of an area schedule: from what the host knows of every tile key (its last
// submit, its job, its attempt), which keys to submit again, which have used up their attempts,
// which uncertain ones to hold back, and the attempt each key has reached. The plan follows from
// the input document alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/word_table.h"
#include "json/json_record.h"
#include "submission/submission_error.h"

namespace om::submission {

// Ordered: a later appearance of a key keeps the later of its outcomes in this order.
enum class SubmitOutcome : std::uint8_t { Accepted, Failed, Uncertain };
inline constexpr auto kSubmitOutcomes = make_word_table<SubmitOutcome>(
    "unknown submit outcome {1} (expected one of: {2})",
    {{SubmitOutcome::Accepted, "accepted"},
     {SubmitOutcome::Failed, "failed"},
     {SubmitOutcome::Uncertain, "uncertain"}});

enum class JobStatus : std::uint8_t { Completed, Failed };
inline constexpr auto kJobStatuses = make_word_table<JobStatus>(
    "unknown job status {1} (expected one of: {2})",
    {{JobStatus::Completed, "completed"}, {JobStatus::Failed, "failed"}});

enum class ResubmitReason : std::uint8_t { FailedSubmit, ComputeFailed, Uncertain };
inline constexpr auto kResubmitReasons = make_word_table<ResubmitReason>(
    "unknown resubmit reason {1} (expected one of: {2})",
    {{ResubmitReason::FailedSubmit, "failedSubmit"},
     {ResubmitReason::ComputeFailed, "computeFailed"},
     {ResubmitReason::Uncertain, "uncertain"}});

struct KeyState {
  std::string key;
  SubmitOutcome submit = SubmitOutcome::Accepted;
  std::optional<JobStatus> job_status;
  std::optional<std::uint32_t> attempt;  // none reads as 1
};

struct RetryPlanInput {
  std::optional<std::string> run_id;
  std::optional<std::string> fresh_run_id;  // used only when there is no run id
  json::Defaulted<std::vector<KeyState>> keys;
};

// The RetryPlan document (compact JSON) of a RetryPlanInput document, or the refusal.
Result<std::string, SubmissionError> plan_retry(std::string_view input);

}  // namespace om::submission

namespace om::json {

template <>
struct Variants<submission::SubmitOutcome> {
  static constexpr std::string_view expected = "enum SubmitOutcome";
  static constexpr const auto& words = submission::kSubmitOutcomes;
  static constexpr bool object_form = true;
};
template <>
struct Variants<submission::JobStatus> {
  static constexpr std::string_view expected = "enum JobStatus";
  static constexpr const auto& words = submission::kJobStatuses;
  static constexpr bool object_form = true;
};
template <>
struct Record<submission::KeyState> : RecordDefaults {
  static constexpr std::string_view name = "KeyState";
  static constexpr auto fields = std::tuple{
      field("key", &submission::KeyState::key), field("submit", &submission::KeyState::submit),
      field("jobStatus", &submission::KeyState::job_status),
      field("attempt", &submission::KeyState::attempt)};
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
};
template <>
struct Record<submission::RetryPlanInput> : RecordDefaults {
  static constexpr std::string_view name = "RetryPlanInput";
  static constexpr auto fields =
      std::tuple{field("runId", &submission::RetryPlanInput::run_id),
                 field("freshRunId", &submission::RetryPlanInput::fresh_run_id),
                 field("keys", &submission::RetryPlanInput::keys)};
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
};

}  // namespace om::json
