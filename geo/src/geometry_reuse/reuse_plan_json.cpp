/*
 * Adapts the reuse planner to the host's JSON texts. It reads the current hashes, the state
 * document and the optional sizes, validates the state, runs the sized or plain planner, and
 * writes the plan as compact JSON. Reader failures and state or planner refusals share one error
 * type, whose message comes from whichever cause it holds.
 */
#include "geometry_reuse/reuse_plan_json.h"

#include <algorithm>

#include "json/json_reader.h"
#include "json/json_record.h"
#include "json/string_escape.h"

namespace om::geometry_reuse {
namespace {

// Both wrap a cause in the variant, so the caller gets one error type and message() dispatches on
// the cause held.
ReusePlanJsonError reader_error(json::JsonError e) { return {std::move(e)}; }
ReusePlanJsonError state_error(ReuseStateError e) { return {std::move(e)}; }

template <class Entries>
void sort_by_name(Entries& entries) {
  // The planners require current names in ascending order; the reader yields them in first-seen
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

std::string ReusePlanJsonError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, cause);
}

// Keys are written in a fixed order; the lists keep the plan's order, which the planners already
// keep ascending.
std::string write_reuse_plan(const ReusePlan& plan) {
  std::string out = "{\"reference\":";
  if (plan.reference) {
    json::append_json_string(out, *plan.reference);
  } else {
    out += "null";
  }
  out += ",\"inline_groups\":[";
  for (std::size_t i = 0; i < plan.inline_groups.size(); ++i) {
    if (i) out += ',';
    json::append_json_string(out, plan.inline_groups[i]);
  }
  out += "],\"upload\":";
  if (plan.upload) {
    out += "{\"groups\":{";
    for (std::size_t i = 0; i < plan.upload->size(); ++i) {
      if (i) out += ',';
      json::append_json_string(out, (*plan.upload)[i].first);
      out += ':';
      json::append_json_string(out, (*plan.upload)[i].second);
    }
    out += "}}";
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<std::string, ReusePlanJsonError> plan_geometry_reuse_json(
    std::string_view current_json, std::string_view state_json, double now,
    std::optional<std::string_view> sizes_json) {
  auto current = json::read_typed<json::Map<std::string>>(current_json);
  if (!current.ok()) return fail(reader_error(std::move(current).error()));
  GroupHashes hashes = std::move(current).value().entries;
  sort_by_name(hashes);

  // The state is parsed into a document kept alive until return, because the state read from it
  // holds views into that document's keys and hashes.
  auto state_doc = json::parse(state_json);
  if (!state_doc.ok()) return fail(reader_error(std::move(state_doc).error()));

  std::optional<GroupSizes> sizes;
  if (sizes_json) {
    auto read = json::read_typed<json::Map<std::uint64_t>>(*sizes_json);
    if (!read.ok()) return fail(reader_error(std::move(read).error()));
    sizes = std::move(read).value().entries;
  }

  auto state = read_reuse_state(state_doc.value().root());
  if (!state.ok()) return fail(state_error(std::move(state).error()));

  // With sizes, groups below the inline threshold are taken out before planning; without them,
  // every current group takes part.
  auto plan = sizes ? plan_geometry_reuse_sized(hashes, *sizes, state.value(), now)
                    : plan_reuse(hashes, state.value(), now);
  if (!plan.ok()) return fail(state_error(std::move(plan).error()));
  return write_reuse_plan(plan.value());
}

}  // namespace om::geometry_reuse
