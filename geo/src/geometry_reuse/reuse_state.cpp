/*
 * Reads the host's reuse state behind a schema version gate and validates it together with the
 * current hashes and the time. index_reuse_inputs checks its inputs in a fixed order and turns
 * each hash map into a HashViews (mask plus per-row hash views) that the planners compare row by
 * row. Errors carry a kind and one text, filled into the kind's message template.
 */
#include "geometry_reuse/reuse_state.h"

#include <cmath>

#include "core/error_table.h"
#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_from_value.h"

namespace om::geometry_reuse {
namespace {

using K = ReuseStateErrorKind;

// Filled from {text}: names and keys inserted as they stand.
constexpr ErrorRow<K> kRows[] = {
    {K::UnknownCurrentGroup, "unknown current geometry group: {0}"},
    {K::UnknownStateGroup, "unknown geometry group in reuse state: {0}"},
    {K::MalformedState, "malformed reuse state schema_version=1: {0}"},
    {K::NonFiniteTimestamp, "reuse timestamp must be finite: {0}"},
    {K::DocumentWithoutGroups, "known document has no groups: {0}"},
    {K::ConflictingGroupMaps, "conflicting group maps for known document key: {0}"},
};

constexpr std::string_view kSchemaVersion = "schema_version";

// The text is copied into the error, so the error does not depend on the state's document.
ReuseStateError error(K kind, std::string_view text) { return {kind, std::string(text)}; }

// The views of hashes whose names are all registry groups.
template <class Entries>
HashViews views_of(const Entries& hashes) {
  HashViews v;
  for (const auto& [name, hash] : hashes) {
    // Names were checked against the registry before this is called; a repeated name leaves the
    // last hash in its row.
    const std::size_t row = geometry_group_index(*find_geometry_group(name));
    v.mask = static_cast<GroupMask>(v.mask | group_bit(row));
    v.hash[row] = hash;
  }
  return v;
}

}  // namespace

std::string ReuseStateError::message() const {
  return format_message(row_text<kRows>(kind), {std::string_view(text)});
}

std::string reuse_state_error_message(const ReuseStateError& e) { return e.message(); }

Result<ReuseState, ReuseStateError> read_reuse_state(json::Value root) {
  // A non-object root or a wrong version is not an error: the state is empty, which the planner
  // treats as a first run.
  if (!root.is_object()) return ReuseState{};
  const std::optional<json::Value> version = root.find(kSchemaVersion);
  // Only the literal 1 reads as U64 1: 1.0, 1e0 and -1 are other kinds.
  if (!version || version->kind() != json::Kind::U64 || version->as_u64() != 1) {
    return ReuseState{};
  }
  ReuseState state;
  std::string message;
  // Past the gate, from_value fills the whole record; its message becomes the MalformedState text.
  if (!json::from_value(root, state, message)) return fail(error(K::MalformedState, message));
  return state;
}

bool HashViews::same_as(const HashViews& o) const {
  // Only rows in the mask are compared; hashes outside it are ignored.
  if (mask != o.mask) return false;
  for (std::size_t row = 0; row < kGroupCount; ++row) {
    if ((mask & group_bit(row)) && hash[row] != o.hash[row]) return false;
  }
  return true;
}

Result<ReuseIndex, ReuseStateError> index_reuse_inputs(const GroupHashes& current,
                                                       const ReuseState& state, double now) {
  // Checks run in a fixed order: now, then the current names, then the last names, then each
  // document in state order. The first failure is the one reported.
  if (!std::isfinite(now)) return fail(error(K::NonFiniteTimestamp, kNowField));
  if (const std::string* name = first_unknown_group(current)) {
    return fail(error(K::UnknownCurrentGroup, *name));
  }
  if (const std::string* name = first_unknown_group(state.last())) {
    return fail(error(K::UnknownStateGroup, *name));
  }
  ReuseIndex index;
  index.current = views_of(current);
  index.last = views_of(state.last());
  const std::vector<KnownDocument>& docs = state.docs();
  index.documents.reserve(docs.size());
  // A key's first document; a later one with the key must carry an equal map. One lookup a
  // document, never a comparison of every pair.
  flat_table::Map<std::string_view, std::uint32_t> first_of_key;
  first_of_key.reserve(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const KnownDocument& d = docs[i];
    if (d.groups.entries.empty()) return fail(error(K::DocumentWithoutGroups, d.key));
    if (!std::isfinite(d.acknowledged_at)) {
      return fail(error(K::NonFiniteTimestamp, kAcknowledgedAtField));
    }
    if (!std::isfinite(d.expires_at)) return fail(error(K::NonFiniteTimestamp, kExpiresAtField));
    if (const std::string* name = first_unknown_group(d.groups.entries)) {
      return fail(error(K::UnknownStateGroup, *name));
    }
    index.documents.push_back(views_of(d.groups.entries));
    // Example: two documents with key "k", the first holding one group and the second two, have
    // different masks, so the second fails with ConflictingGroupMaps naming "k". An identical
    // repeat passes.
    const auto [it, fresh] = first_of_key.try_emplace(d.key, static_cast<std::uint32_t>(i));
    if (!fresh && !index.documents[it->second].same_as(index.documents.back())) {
      return fail(error(K::ConflictingGroupMaps, d.key));
    }
  }
  return index;
}

Status<ReuseStateError> validate_reuse_inputs(const GroupHashes& current, const ReuseState& state,
                                              double now) {
  // Runs the same checks as the planner and discards the index, so a host can check its inputs
  // without planning.
  auto index = index_reuse_inputs(current, state, now);
  if (!index.ok()) return fail(std::move(index).error());
  return Ok{};
}

}  // namespace om::geometry_reuse
