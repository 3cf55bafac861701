#pragma once
// The reuse state the host keeps between submissions (the documents the service acknowledged,
// and the hash it recorded last for each group), read behind a version gate, and the checks the
// planners run on it and on their other inputs first. The kernel only reads the state.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "geometry_reuse/group_set.h"
#include "json/json_document.h"
#include "json/json_record.h"

namespace om::geometry_reuse {

// Group name to hash string, as read (first-seen order, last value): the current hashes.
using GroupHashes = std::vector<std::pair<std::string, std::string>>;
// The same, the hashes viewed in the state's document.
using GroupHashViews = std::vector<std::pair<std::string, std::string_view>>;

// The state's texts are views into the parsed document it was read from, which must outlive it:
// a state of 100,000 documents is read without a copy of each hash and key.
struct KnownDocument {
  std::string_view key;
  json::Map<std::string_view> groups;
  double acknowledged_at = 0;
  double expires_at = 0;
};

struct ReuseState {
  std::uint32_t schema_version = 1;
  json::Defaulted<json::Map<std::string_view>> last_hashes;
  json::Defaulted<std::vector<KnownDocument>> documents;

  const GroupHashViews& last() const { return last_hashes.value.entries; }
  const std::vector<KnownDocument>& docs() const { return documents.value; }
};

enum class ReuseStateErrorKind : std::uint8_t {
  UnknownCurrentGroup,
  UnknownStateGroup,
  MalformedState,
  NonFiniteTimestamp,
  DocumentWithoutGroups,
  ConflictingGroupMaps,
  Count,
};

// The timestamp a NonFiniteTimestamp names.
inline constexpr std::string_view kNowField = "now";
inline constexpr std::string_view kAcknowledgedAtField = "acknowledged_at";
inline constexpr std::string_view kExpiresAtField = "expires_at";

struct ReuseStateError {
  ReuseStateErrorKind kind;
  std::string text;  // the group name, the reader's message, the field name or the key

  std::string message() const;
};
std::string reuse_state_error_message(const ReuseStateError& error);

// The state of a parsed document (its views point into `root`'s document). A value that is not an object whose "schema_version" is the
// plain integer literal 1 is the empty state, whatever else it holds; past the gate, the first
// fault in the document's text order is MalformedState with the reader's text.
Result<ReuseState, ReuseStateError> read_reuse_state(json::Value root);

// A validated set of group hashes: which rows it holds, and each row's hash as a view into the
// inputs (which must outlive it).
struct HashViews {
  GroupMask mask = 0;
  std::array<std::string_view, kGroupCount> hash{};

  bool same_as(const HashViews& o) const;
};

// The inputs once validated: the current hashes, the last hashes and one view per document.
struct ReuseIndex {
  HashViews current;
  HashViews last;
  std::vector<HashViews> documents;
};

// `current` in ascending byte order of its names (names unique).
Result<ReuseIndex, ReuseStateError> index_reuse_inputs(const GroupHashes& current,
                                                       const ReuseState& state, double now);
Status<ReuseStateError> validate_reuse_inputs(const GroupHashes& current, const ReuseState& state,
                                              double now);

// Of the names in `hashes`, the first in ascending byte order that is not a registry group, or
// null.
template <class Entries>
const std::string* first_unknown_group(const Entries& hashes) {
  const std::string* first = nullptr;
  for (const auto& entry : hashes) {
    if (!geometry_group_by_name(entry.first) && (!first || entry.first < *first)) {
      first = &entry.first;
    }
  }
  return first;
}

}  // namespace om::geometry_reuse

template <>
struct om::json::Record<om::geometry_reuse::KnownDocument> : om::json::RecordDefaults {
  using D = om::geometry_reuse::KnownDocument;
  static constexpr std::string_view name = "KnownDocument";
  static constexpr auto fields =
      std::tuple{json::field("key", &D::key), json::field("groups", &D::groups),
                 json::field("acknowledged_at", &D::acknowledged_at),
                 json::field("expires_at", &D::expires_at)};
};

template <>
struct om::json::Record<om::geometry_reuse::ReuseState> : om::json::RecordDefaults {
  using S = om::geometry_reuse::ReuseState;
  static constexpr std::string_view name = "ReuseState";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr auto fields =
      std::tuple{json::field("schema_version", &S::schema_version),
                 json::field("last_hashes", &S::last_hashes),
                 json::field("documents", &S::documents)};
};
