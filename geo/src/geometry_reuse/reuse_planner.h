#pragma once
// How each geometry group of one submission travels: by reference to one acknowledged, unexpired
// document whose groups all match, inline in the body, or as a proposed upload of a new
// document when nothing can be referenced. Pure functions of their inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "geometry_reuse/reuse_state.h"

namespace om::geometry_reuse {

// A group whose given size is strictly below this stays in the body.
inline constexpr std::uint64_t REUSE_INLINE_SIZE = 4194304;

// Group name to the byte length of its canonical JSON, as the host measured it.
using GroupSizes = std::vector<std::pair<std::string, std::uint64_t>>;

struct ReusePlan {
  std::optional<std::string> reference;  // the referenced document's key
  std::vector<std::string> inline_groups;  // ascending byte order
  std::optional<GroupHashes> upload;     // ascending byte order of names
};

// Whether a document (validated) can be referenced by a submission with these current hashes:
// every group it holds is eligible, current, and carries the current hash.
bool reference_candidate(const HashViews& document, const HashViews& current);

// Whether candidate a ranks ahead of candidate b: more groups, then the later acknowledgement
// (IEEE total order, so +0.0 ahead of -0.0), then the smaller key by bytes.
bool candidate_order(const KnownDocument& a, const HashViews& a_views, const KnownDocument& b,
                     const HashViews& b_views);

// The groups proposed for upload when nothing is referenced: every eligible current group on a
// first run (no last hashes, no documents), else those whose hash equals the last one recorded.
GroupMask upload_proposal(const ReuseIndex& index, const ReuseState& state);

// `current` in ascending byte order of its names, names unique.
Result<ReusePlan, ReuseStateError> plan_reuse(const GroupHashes& current, const ReuseState& state,
                                              double now);
Result<ReusePlan, ReuseStateError> plan_geometry_reuse_sized(const GroupHashes& current,
                                                             const GroupSizes& sizes,
                                                             const ReuseState& state, double now);

}  // namespace om::geometry_reuse
