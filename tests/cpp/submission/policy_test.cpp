// The loop's numbers and decisions against the written rules' own examples; the Python tests
// sweep them against an independent transcription.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "registry/field_registry.h"
#include "submission/area_retry.h"
#include "submission/poll_schedule.h"
#include "submission/send_budget.h"
#include "submission/transport_choice.h"

namespace om::submission {
namespace {

using namespace std::string_view_literals;

// The NaN and infinity constants check how each policy function treats non-finite elapsed times,
// jitters and retry-after hints, and kMaxU32 checks counters at the top of their range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kMaxU32 = 0xFFFFFFFFu;

// Compares the exact bit patterns, so 0.0 and -0.0 count as different and the sign of a zero
// result is pinned; EXPECT_EQ on doubles would treat them as equal.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Each registry model except the two interior analyses must default to Binary and carry a tile
// location. Names outside the registry fall back to Binary with no location, and the match is
// case-sensitive, as the "Energy-Balance" case shows.
TEST(TransportChoice, InteriorAnalysesGoAsJsonAndCarryNoLocation) {
  int binary_routes = 0;
  for (const registry::ModelSpec& m : registry::model_specs()) {
    const bool interior = m.name == "energy-balance" || m.name == "daylight-factor";
    EXPECT_EQ(default_transport(m.name), interior ? Transport::Json : Transport::Binary) << m.name;
    EXPECT_EQ(tile_location_applies(m.name), !interior) << m.name;
    binary_routes += interior ? 0 : 1;
  }
  // Pins the number of binary-routed models at eight, so any change to the registry's model list
  // has to revisit this count.
  EXPECT_EQ(binary_routes, 8);
  for (std::string_view other : {"", "Energy-Balance", "wind speed", "unknown"}) {
    EXPECT_EQ(default_transport(other), Transport::Binary) << other;
    EXPECT_FALSE(tile_location_applies(other)) << other;
  }
  EXPECT_EQ(kTransports.word(Transport::Json), "json");
}

// The cases trace a budget of one second per 65536 bytes with a 60 s floor and an 1800 s ceiling:
// 61*65536 bytes gives 61 s, one more byte adds 1/65536 s, and UINT64_MAX stops at the ceiling.
TEST(SendBudget, FloorRateAndCeiling) {
  const struct {
    std::uint64_t bytes;
    double seconds;
  } cases[] = {{0, 60.0},
               {60 * 65536, 60.0},
               {61 * 65536, 61.0},
               {61 * 65536 + 1, 61.0 + 1.0 / 65536},
               {1800 * 65536, 1800.0},
               {UINT64_MAX, 1800.0}};
  for (const auto& c : cases) EXPECT_EQ(send_budget_seconds(c.bytes), c.seconds) << c.bytes;
  EXPECT_EQ(send_stall_seconds(), 10.0);
  EXPECT_EQ(poll_first_delay_seconds(), 0.5);
  EXPECT_EQ(poll_default_timeout_seconds(), 900.0);
  EXPECT_EQ(area_retry_max_attempts(), 3u);
}

// The cases give 1 s before 10 s have elapsed and 2 s from then on, with NaN and -inf counted as
// early. They also fit the larger of that base and half the sweep count: 5 sweeps give 2.5, 3
// sweeps give 2.0, and kMaxU32 sweeps give 2147483647.5.
TEST(PollSchedule, Interval) {
  const struct {
    double elapsed;
    std::uint32_t sweeps;
    double result;
  } cases[] = {{9.999, 0, 1.0}, {10.0, 0, 2.0}, {kNaN, 0, 1.0},        {0.0, 5, 2.5},
               {100.0, 3, 2.0}, {kInf, 0, 2.0}, {-kInf, 0, 1.0},       {-kInf, kMaxU32, 2147483647.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(poll_interval_seconds(c.elapsed, c.sweeps), c.result) << c.elapsed << " " << c.sweeps;
  }
}

// The expected values fit 2^errors held between 2 and 30, so 0 or 1 errors give 2, 3 give 8 and 5
// give 30. Jitter is clamped to [0, 1], with NaN read as 1, and it scales the delay by 0.5 +
// 0.5*jitter, so 4 errors at 0.5 give 16*0.75 = 12. A retry-after hint counts only when it is
// finite and above the computed delay.
TEST(PollSchedule, ErrorDelay) {
  const struct {
    std::uint32_t errors;
    double jitter;
    std::optional<double> retry_after;
    double result;
  } cases[] = {
      {0, 1.0, {}, 2.0},        {1, 1.0, {}, 2.0},         {3, 1.0, {}, 8.0},
      {5, 1.0, {}, 30.0},       {kMaxU32, 1.0, {}, 30.0},  {3, 0.0, {}, 4.0},
      {3, -5.0, {}, 4.0},       {3, 7.0, {}, 8.0},         {3, kNaN, {}, 8.0},
      {3, -0.0, {}, 4.0},       {3, -kInf, {}, 4.0},       {3, kInf, {}, 8.0},
      {3, 1.0, 120.0, 120.0},   {3, 1.0, 1.0, 8.0},        {3, 1.0, 0.0, 8.0},
      {3, 1.0, -1.0, 8.0},      {3, 1.0, kInf, 8.0},       {3, 1.0, kNaN, 8.0},
      {3, 1.0, -0.0, 8.0},      {4, 0.5, {}, 12.0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_bits(poll_error_delay_seconds(c.errors, c.jitter, c.retry_after), c.result))
        << c.errors << " " << c.jitter;
  }
}

// The cases fit 0.1*2^sends*(1+jitter)/2 with sends read as at least 1, capped at 30, and jitter
// left unclamped: 2.0 gives 0.30000000000000004 and -1.0 gives 0. Any finite positive hint
// replaces the delay outright, whether smaller (0.001, 5e-324) or above the cap (600). Zero,
// negative and infinite hints are ignored.
TEST(AreaRetry, ResendDelay) {
  const struct {
    std::uint32_t sends;
    double jitter;
    std::optional<double> retry_after;
    double result;
  } cases[] = {
      {1, 1.0, {}, 0.2},          {0, 1.0, {}, 0.2},        {4, 1.0, {}, 1.6},
      {8, 1.0, {}, 25.6},         {9, 1.0, {}, 30.0},       {kMaxU32, 1.0, {}, 30.0},
      {1, 0.0, {}, 0.1},          {1, 2.0, {}, 0.30000000000000004},
      {1, -1.0, {}, 0.0},         {1, 0.5, 0.001, 0.001},   {1, 0.5, 600.0, 600.0},
      {1, 1.0, 0.0, 0.2},         {1, 1.0, -3.0, 0.2},      {1, 1.0, kInf, 0.2},
      {1, 0.5, 5e-324, 5e-324},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_bits(submit_resend_delay_seconds(c.sends, c.jitter, c.retry_after), c.result))
        << c.sends << " " << c.jitter;
  }
  // A NaN jitter passes through as a NaN delay, and a NaN hint does not replace it.
  EXPECT_TRUE(std::isnan(submit_resend_delay_seconds(1, kNaN, std::nullopt)));
  EXPECT_TRUE(std::isnan(submit_resend_delay_seconds(1, kNaN, kNaN)));
}

// Turns a step or an error into one string, so each case pins either the step's word or the exact
// error text.
std::string step_of(std::string_view answer, std::uint32_t sends, std::optional<std::uint16_t> status) {
  auto r = classify_submit_send(answer, sends, status);
  return r.ok() ? std::string(kSendSteps.word(r.value())) : r.error().message();
}

// The "status" cases show 2xx accepted and 429 resent at any send count. 5xx is resent through the
// fifth send and uncertain from the sixth. Every other code is a definite failure, including 0,
// 1xx, 3xx, 600 and 65535. "before_send" ignores any status and uses the same five-send limit as
// "unreadable_2xx". An unknown answer is quoted with quotes, backslashes, tab, NUL and control
// bytes escaped, while non-ASCII bytes stay as they are.
TEST(AreaRetry, ClassifySubmitSend) {
  const struct {
    std::string_view answer;
    std::uint32_t sends;
    std::optional<std::uint16_t> status;
    std::string_view result;
  } cases[] = {
      {"status", 1, {}, "send answer `status` needs an HTTP status"},
      {"status", 1, 199, "definite_fail"},   {"status", 1, 200, "accepted"},
      {"status", 1, 204, "accepted"},        {"status", 1, 299, "accepted"},
      {"status", 1, 300, "definite_fail"},   {"status", 1, 301, "definite_fail"},
      {"status", 1, 404, "definite_fail"},   {"status", 1, 428, "definite_fail"},
      {"status", 99, 429, "resend"},         {"status", kMaxU32, 429, "resend"},
      {"status", 1, 430, "definite_fail"},   {"status", 1, 499, "definite_fail"},
      {"status", 5, 500, "resend"},          {"status", 5, 503, "resend"},
      {"status", 6, 503, "uncertain"},       {"status", 6, 599, "uncertain"},
      {"status", 1, 600, "definite_fail"},   {"status", 1, 0, "definite_fail"},
      {"status", 1, 65535, "definite_fail"}, {"after_send", 0, {}, "resend"},
      {"before_send", 5, 200, "resend"},     {"before_send", 6, {}, "uncertain"},
      {"unreadable_2xx", 6, {}, "uncertain"}, {"unreadable_2xx", 5, {}, "resend"},
      {"Status", 1, 200, "unknown send answer \"Status\""},
      {"", 1, {}, "unknown send answer \"\""},
      {"a\"b\\c\td\0e\x07" "f\xC3\xA9"sv, 1, {},
       "unknown send answer \"a\\\"b\\\\c\\td\\0e\\u{7}f\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(step_of(c.answer, c.sends, c.status), c.result) << c.answer << " " << c.sends;
  }
}

}  // namespace
}  // namespace om::submission
