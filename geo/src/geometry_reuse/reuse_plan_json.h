#pragma once
// The reuse plan of one submission from the host's JSON texts: the current hashes, the reuse
// state and, optionally, the group sizes; written as the compact plan document
// {"reference":…,"inline_groups":[…],"upload":null|{"groups":{…}}}.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "geometry_reuse/reuse_planner.h"
#include "json/json_error.h"

namespace om::geometry_reuse {

// A text the JSON reader refused (its message as it stands), or the state's or the planner's
// refusal.
struct ReusePlanJsonError {
  std::variant<json::JsonError, ReuseStateError> cause;
  std::string message() const;
};

// Failures in the order: current text, state text, sizes text, the state's contents, then the
// planner's checks.
Result<std::string, ReusePlanJsonError> plan_geometry_reuse_json(
    std::string_view current_json, std::string_view state_json, double now,
    std::optional<std::string_view> sizes_json);

std::string write_reuse_plan(const ReusePlan& plan);

}  // namespace om::geometry_reuse
