#pragma once
// The refusals of the submission policy: one kind a text. The send-answer refusal quotes the
// answer as given; the retry-plan input and output refusals carry the reader's or the writer's
// message.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::submission {

enum class SubmissionErrorKind : std::uint8_t {
  StatusNeedsHttpStatus,
  UnknownSendAnswer,
  BboxNotF64,
  BboxNotFourPerRow,
  PlanInput,
  PlanNoRunId,
  PlanEmptyRunId,
  PlanOutput,
  Count,
};

// The refusal of an unknown send answer: {0} the answer, {1} the answer quoted. The word table
// of the answers refuses with the same template.
inline constexpr std::string_view kUnknownSendAnswerText = "unknown send answer {1}";

struct SubmissionError {
  SubmissionErrorKind kind;
  std::string text;  // UnknownSendAnswer: the answer; PlanInput, PlanOutput: the message carried

  static SubmissionError of(SubmissionErrorKind k) { return {k, {}}; }
  static SubmissionError unknown_send_answer(std::string_view answer) {
    return {SubmissionErrorKind::UnknownSendAnswer, std::string(answer)};
  }
  static SubmissionError plan_input(std::string message) {
    return {SubmissionErrorKind::PlanInput, std::move(message)};
  }
  static SubmissionError plan_output(std::string message) {
    return {SubmissionErrorKind::PlanOutput, std::move(message)};
  }

  std::string message() const;
};

}  // namespace om::submission
