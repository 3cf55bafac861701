// The retry plan: run id choice, merging of repeated keys, the decision table, the output's
// layout, and the reader's refusals with their positions. The Python tests add a differential
// against a planner written from the rules.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "submission/idempotency_key.h"
#include "submission/retry_plan.h"

namespace om::submission {
namespace {

// Folds a plan or its error into one string, so each test compares a single value.
std::string plan(std::string_view input) {
  auto r = plan_retry(input);
  return r.ok() ? r.value() : r.error().message();
}

// Builds one expected resubmit entry with its members in a fixed order. The key is computed from
// the run id and attempt given here, so the test fails if the planner uses a different run id or
// attempt.
std::string resubmit(std::string_view run, std::string_view key, std::uint32_t attempt,
                     std::string_view reason) {
  return "{\"key\":\"" + std::string(key) + "\",\"attempt\":" + std::to_string(attempt) +
         ",\"idempotencyKey\":\"" + idempotency_key(run, key, attempt) + "\",\"reason\":\"" +
         std::string(reason) + "\"}";
}

// The whole expected output: members in the order runId, resubmit, exhausted, heldUncertain,
// attempts, with no whitespace; `attempts` is the body of an object, not an array.
std::string doc(std::string_view run, const std::string& resubmits, std::string_view exhausted,
                std::string_view held, std::string_view attempts) {
  return "{\"runId\":\"" + std::string(run) + "\",\"resubmit\":[" + resubmits + "],\"exhausted\":[" +
         std::string(exhausted) + "],\"heldUncertain\":[" + std::string(held) + "],\"attempts\":{" +
         std::string(attempts) + "}}";
}

// The schedule's runId wins over freshRunId, and null counts as absent. An empty id is refused
// rather than skipped: runId "" with freshRunId "f" fails. The input may also be an array in the
// order [runId, freshRunId], with whitespace around it.
TEST(RetryPlan, RunIdChoice) {
  const std::string no_run = "retry plan: the schedule has no run id and no fresh run id was given";
  const std::string empty = "retry plan: the run id is empty";
  EXPECT_EQ(plan("{}"), no_run);
  EXPECT_EQ(plan(R"({"runId":null,"freshRunId":null,"keys":[]})"), no_run);
  EXPECT_EQ(plan(R"({"runId":"","freshRunId":"f"})"), empty);
  EXPECT_EQ(plan(R"({"freshRunId":""})"), empty);
  EXPECT_EQ(plan(R"({"runId":"r"})"), doc("r", "", "", "", ""));
  EXPECT_EQ(plan(" \t\r\n[\"r\", \"f\"] \n"), doc("r", "", "", "", ""));
  EXPECT_EQ(plan(R"([null, "f"])"), doc("f", "", "", "", ""));
  // With both ids present, the key is signed with "r". A failed key with no attempt counts as
  // attempt 1, so it is resubmitted as attempt 2.
  EXPECT_EQ(plan(R"({"runId":"r","freshRunId":"f","keys":[{"key":"k","submit":"failed"}]})"),
            doc("r", resubmit("r", "k", 2, "failedSubmit"), "", "", "\"k\":2"));
}

// A failed submit ignores jobStatus and is resubmitted at the next attempt until attempt 3 or
// above, which goes to exhausted. An accepted key with a failed job is resubmitted as
// computeFailed. An uncertain key with no job status is resent under its own attempt, so its
// idempotency key stays the same, while a completed job settles it. Keys with no attempt, and
// failed ones at attempt 0, leave `attempts` empty.
TEST(RetryPlan, DecisionTable) {
  const struct {
    std::string_view state;
    std::string resubmits;
    std::string_view exhausted, held, attempts;
  } cases[] = {
      {R"({"key":"k","submit":"failed"})", resubmit("r", "k", 2, "failedSubmit"), "", "", "\"k\":2"},
      {R"({"key":"k","submit":"failed","attempt":2})", resubmit("r", "k", 3, "failedSubmit"), "", "",
       "\"k\":3"},
      {R"({"key":"k","submit":"failed","attempt":3})", "", "\"k\"", "", "\"k\":3"},
      {R"({"key":"k","submit":"failed","attempt":4294967295})", "", "\"k\"", "", "\"k\":4294967295"},
      {R"({"key":"k","submit":"failed","attempt":0})", resubmit("r", "k", 1, "failedSubmit"), "", "", ""},
      {R"({"key":"k","submit":"failed","jobStatus":"completed"})",
       resubmit("r", "k", 2, "failedSubmit"), "", "", "\"k\":2"},
      {R"({"key":"k","submit":"accepted","jobStatus":"failed","attempt":1})",
       resubmit("r", "k", 2, "computeFailed"), "", "", "\"k\":2"},
      {R"({"key":"k","submit":"uncertain","jobStatus":"failed","attempt":7})", "", "\"k\"", "",
       "\"k\":7"},
      {R"({"key":"k","submit":"uncertain","jobStatus":"completed","attempt":2})", "", "", "", "\"k\":2"},
      {R"({"key":"k","submit":"uncertain","attempt":2})", resubmit("r", "k", 2, "uncertain"), "", "",
       "\"k\":2"},
      {R"({"key":"k","submit":"uncertain","attempt":0})", resubmit("r", "k", 0, "uncertain"), "", "", ""},
      {R"({"key":"k","submit":"accepted","attempt":2})", "", "", "", "\"k\":2"},
      {R"({"key":"k","submit":"accepted"})", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::string input = "{\"runId\":\"r\",\"keys\":[" + std::string(c.state) + "]}";
    EXPECT_EQ(plan(input), doc("r", c.resubmits, c.exhausted, c.held, c.attempts)) << c.state;
  }
  // Without the schedule's run id an uncertain key is held back.
  EXPECT_EQ(plan(R"({"freshRunId":"f","keys":[{"key":"k","submit":"uncertain","attempt":2}]})"),
            doc("f", "", "", "\"k\"", "\"k\":2"));
}

// Repeated entries for a key merge into the first one's place in the output order. Failed beats
// accepted, uncertain beats failed, and a failed job beats a completed one. Arrays in the order
// [key, submit, jobStatus, attempt] may leave out trailing members.
TEST(RetryPlan, RepeatsMergeAtTheFirstPlace) {
  // failed/attempt 1 then accepted/completed/attempt 2: failed, completed, attempt 2.
  EXPECT_EQ(plan(R"({"runId":"r","keys":[
      {"key":"k","submit":"failed","attempt":1},{"key":"j","submit":"accepted"},
      {"key":"k","submit":"accepted","jobStatus":"completed","attempt":2}]})"),
            doc("r", resubmit("r", "k", 3, "failedSubmit"), "", "", "\"k\":3"));
  // uncertain then failed: uncertain wins; failed job then completed: failed wins.
  EXPECT_EQ(plan(R"({"runId":"r","keys":[["k","uncertain"],["k","failed"],
      ["j","accepted","failed"],["j","accepted","completed",null]]})"),
            doc("r", resubmit("r", "k", 1, "uncertain") + "," + resubmit("r", "j", 2, "computeFailed"),
                "", "", "\"j\":2"));
  // A null job status never replaces a known one; the larger attempt wins; the one-member
  // object forms read as their words.
  EXPECT_EQ(plan(R"({"runId":"r","keys":[["k",{"accepted":null},null,2],
      ["k","accepted",{"failed":null},null],["k","accepted",null,1]]})"),
            doc("r", resubmit("r", "k", 3, "computeFailed"), "", "", "\"k\":3"));
}

TEST(RetryPlan, AttemptsSortedByKeyBytesAndStringsEscaped) {
  const std::string out = plan(R"({"freshRunId":"f","keys":[
      {"key":"b","submit":"accepted","attempt":2},{"key":"\u00e9","submit":"accepted","attempt":2},
      {"key":"ab","submit":"accepted","attempt":2},{"key":"a","submit":"accepted","attempt":2},
      {"key":"q\"\\\n\u0001/\u007f","submit":"uncertain","attempt":5}]})");
  EXPECT_EQ(out, doc("f", "", "", "\"q\\\"\\\\\\n\\u0001/\x7F\"",
                     "\"a\":2,\"ab\":2,\"b\":2,\"q\\\"\\\\\\n\\u0001/\x7F\":5,\"\xC3\xA9\":2"));
}

// Each message carries a line and a byte column: "" gives column 0 and two spaces give column 2.
// Missing fields point at the object's closing brace; for example, in `{"runId":"r","keys":[{}]}`
// the `}` sits at column 23. Attempts that are negative, fractional, above u32 or quoted are
// refused.
TEST(RetryPlan, ReaderRefusals) {
  const struct {
    std::string_view input, message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"runId":"r"} x)", "trailing characters at line 1 column 15"},
      {R"({"runId":"r","run":1})",
       "unknown field `run`, expected one of `runId`, `freshRunId`, `keys` at line 1 column 18"},
      {R"({"runId":"r","keys":[{"key":"k","submit":"failed","tries":1}]})",
       "unknown field `tries`, expected one of `key`, `submit`, `jobStatus`, `attempt` at line 1 "
       "column 57"},
      {R"({"runId":"r","runId":"s"})", "duplicate field `runId` at line 1 column 20"},
      {R"({"runId":"r","keys":[{"submit":"failed"}]})", "missing field `key` at line 1 column 40"},
      {R"({"runId":"r","keys":[{}]})", "missing field `key` at line 1 column 23"},
      {R"({"runId":"r","keys":[{"key":"k"}]})", "missing field `submit` at line 1 column 32"},
      {R"({"runId":"r","keys":[{"key":"k","submit":"Failed"}]})",
       "unknown variant `Failed`, expected one of `accepted`, `failed`, `uncertain` at line 1 "
       "column 49"},
      {R"({"runId":"r","keys":[{"key":"k","submit":"failed","jobStatus":"done"}]})",
       "unknown variant `done`, expected `completed` or `failed` at line 1 column 68"},
      {R"({"runId":"r","keys":[{"key":"k","submit":{"failed":1}}]})",
       "invalid type: integer `1`, expected unit variant at line 1 column 52"},
      {R"({"runId":"r","keys":[{"key":"k","submit":{}}]})",
       "invalid type: an empty map, expected enum SubmitOutcome at line 1 column 42"},
      {"5", "invalid type: integer `5`, expected struct RetryPlanInput at line 1 column 1"},
      {R"("r")", "invalid type: string \"r\", expected struct RetryPlanInput at line 1 column 3"},
      {R"({"runId":"r","keys":[5]})", "invalid type: integer `5`, expected struct KeyState at line 1 column 22"},
      {R"({"runId":"r","keys":[["k"]]})",
       "invalid length 1, expected struct KeyState with 4 elements at line 1 column 26"},
      {R"({"runId":"r","keys":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"runId":"r","keys":[["k","failed",null,-1]]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {R"({"runId":"r","keys":[["k","failed",null,1.5]]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 43"},
      {R"({"runId":"r","keys":[["k","failed",null,4294967296]]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
      {R"({"runId":"r","keys":[["k","failed",null,"1"]]})",
       "invalid type: string \"1\", expected u32 at line 1 column 43"},
      {R"({"runId":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"{\"runId\":\"\xFF\"}", "invalid unicode code point at line 1 column 12"},
  };
  // Every reader error must carry the "retry plan input: " prefix in front of the reader's own
  // message.
  for (const auto& c : cases) {
    EXPECT_EQ(plan(c.input), "retry plan input: " + std::string(c.message)) << c.input;
  }
}

}  // namespace
}  // namespace om::submission
