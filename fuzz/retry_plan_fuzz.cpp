// The retry plan over any bytes. Beyond not crashing: a refusal is one of the plan's own texts
// (a reader refusal carries its position); a plan is one JSON object of the five members in
// order, every resubmit carries 64 lowercase hex digits, "attempts" is in byte order of its keys,
// and the same input gives the same bytes again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hash/sha256.h"
#include "json/json_reader.h"
#include "submission/retry_plan.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plan = om::submission::plan_retry(text);
  if (!plan.ok()) {
    const std::string message = plan.error().message();
    require(message.rfind("retry plan", 0) == 0);
    if (message.rfind("retry plan input: ", 0) == 0) {
      require(message.find(" at line ") != std::string::npos);
    }
    return 0;
  }
  require(om::submission::plan_retry(text).value() == plan.value());
  auto doc = om::json::parse(plan.value());
  require(doc.ok());
  const om::json::Value root = doc.value().root();
  static constexpr std::array<std::string_view, 5> kMembers = {"runId", "resubmit", "exhausted",
                                                               "heldUncertain", "attempts"};
  require(root.is_object() && root.size() == kMembers.size());
  std::size_t i = 0;
  for (const om::json::Member m : root.members()) {
    require(m.key == kMembers[i++]);
    if (m.key == "runId") require(m.value.is_string() && !m.value.as_string().empty());
    if (m.key == "resubmit") {
      for (const om::json::Value r : m.value.elements()) {
        for (const om::json::Member f : r.members()) {
          if (f.key == "idempotencyKey") require(om::hash::is_hash_text(f.value.as_string()));
        }
      }
    }
    if (m.key == "attempts") {
      std::string previous;
      bool first = true;
      for (const om::json::Member a : m.value.members()) {
        require(first || previous < a.key);
        previous = std::string(a.key);
        first = false;
      }
    }
  }
  return 0;
}
