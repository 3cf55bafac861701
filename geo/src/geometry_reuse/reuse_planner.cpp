/*
 * Chooses how a submission's geometry groups travel. plan_reuse validates and indexes its inputs,
 * scans the unexpired documents for the best one whose groups all match the current hashes, and
 * references it, sending the other groups inline. When nothing qualifies, upload_proposal picks
 * the groups to upload and the rest go inline. plan_geometry_reuse_sized first strips small
 * groups, plans on the remainder, then merges the small ones back into the inline list.
 */
#include "geometry_reuse/reuse_planner.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace om::geometry_reuse {
namespace {

// A double's place in the IEEE 754 total order, as a signed integer key.
std::int64_t total_order_key(double d) {
  // For negative doubles, XOR with the int64 maximum flips every bit but the sign, so larger
  // magnitudes sort lower. Example: -0.0 has bits INT64_MIN, giving key -1, while +0.0 gives 0, so
  // +0.0 ranks later.
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The names of `hashes` that `keep` holds, in their (ascending) order.
std::vector<std::string> names_in(const GroupHashes& hashes, GroupMask keep) {
  // Every name in hashes must be a registry group, which the earlier validation guarantees, so the
  // lookup result is dereferenced directly.
  std::vector<std::string> out;
  for (const auto& entry : hashes) {
    if (keep & group_bit(geometry_group_index(*find_geometry_group(entry.first)))) {
      out.push_back(entry.first);
    }
  }
  return out;
}

}  // namespace

bool reference_candidate(const HashViews& document, const HashViews& current) {
  // Example: a document holding {A} is a candidate for current {A,B} when the A hashes match; B
  // then goes inline. A document holding an ineligible or absent group is never a candidate.
  const auto usable = static_cast<GroupMask>(current.mask & kEligibleMask);
  if (document.mask & ~usable) return false;
  for (std::size_t row = 0; row < kGroupCount; ++row) {
    if ((document.mask & group_bit(row)) && document.hash[row] != current.hash[row]) return false;
  }
  return true;
}

bool candidate_order(const KnownDocument& a, const HashViews& a_views, const KnownDocument& b,
                     const HashViews& b_views) {
  // Rules are applied in turn; a later rule decides only on a tie in the earlier ones.
  const int a_groups = std::popcount(a_views.mask);
  const int b_groups = std::popcount(b_views.mask);
  if (a_groups != b_groups) return a_groups > b_groups;
  const std::int64_t a_at = total_order_key(a.acknowledged_at);
  const std::int64_t b_at = total_order_key(b.acknowledged_at);
  if (a_at != b_at) return a_at > b_at;
  return a.key < b.key;  // bytes compared as unsigned char, a prefix first
}

GroupMask upload_proposal(const ReuseIndex& index, const ReuseState& state) {
  const auto eligible = static_cast<GroupMask>(index.current.mask & kEligibleMask);
  // A first run is one with no last hashes and no documents; then every eligible current group is
  // proposed.
  if (state.last().empty() && state.docs().empty()) return eligible;
  GroupMask out = 0;
  // Otherwise a group is proposed only if it is eligible, was recorded last time, and its hash is
  // unchanged; a changed or newly seen group stays inline.
  for (std::size_t row = 0; row < kGroupCount; ++row) {
    if ((eligible & index.last.mask & group_bit(row)) &&
        index.current.hash[row] == index.last.hash[row]) {
      out = static_cast<GroupMask>(out | group_bit(row));
    }
  }
  return out;
}

Result<ReusePlan, ReuseStateError> plan_reuse(const GroupHashes& current, const ReuseState& state,
                                              double now) {
  auto indexed = index_reuse_inputs(current, state, now);
  if (!indexed.ok()) return fail(std::move(indexed).error());
  const ReuseIndex& index = indexed.value();
  const std::vector<KnownDocument>& docs = state.docs();

  // One pass keeping the first best candidate is the stable sort's first element.
  std::size_t best = docs.size();
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // A document expiring exactly at now counts as expired.
    if (!(docs[i].expires_at > now)) continue;
    if (!reference_candidate(index.documents[i], index.current)) continue;
    // best == docs.size() means no candidate yet. A later document replaces best only when it
    // ranks strictly ahead, so among equals the earliest is kept.
    if (best == docs.size() ||
        candidate_order(docs[i], index.documents[i], docs[best], index.documents[best])) {
      best = i;
    }
  }

  ReusePlan plan;
  if (best != docs.size()) {
    // The key is copied out of the state's document view, so the plan does not depend on that
    // document staying alive.
    plan.reference = std::string(docs[best].key);
    plan.inline_groups =
        names_in(current, static_cast<GroupMask>(index.current.mask & ~index.documents[best].mask));
    return plan;
  }
  // Upload is considered only when nothing is referenced; ineligible groups are never proposed and
  // so always go inline.
  const GroupMask upload = upload_proposal(index, state);
  plan.inline_groups = names_in(current, static_cast<GroupMask>(index.current.mask & ~upload));
  if (upload != 0) {
    GroupHashes groups;
    // Uploaded entries keep current's ascending name order; upload stays unset (written as null)
    // when the mask is empty.
    for (const auto& entry : current) {
      if (upload & group_bit(geometry_group_index(*find_geometry_group(entry.first)))) {
        groups.push_back(entry);
      }
    }
    plan.upload = std::move(groups);
  }
  return plan;
}

Result<ReusePlan, ReuseStateError> plan_geometry_reuse_sized(const GroupHashes& current,
                                                             const GroupSizes& sizes,
                                                             const ReuseState& state, double now) {
  // Ahead of plan_reuse, so here an unknown current group outranks a non-finite now.
  if (const std::string* name = first_unknown_group(current)) {
    return fail(ReuseStateError{ReuseStateErrorKind::UnknownCurrentGroup, *name});
  }
  // Sizes for names outside the registry are ignored, as are sizes for groups not in current,
  // since the mask only filters current's entries.
  GroupMask small = 0;
  for (const auto& [name, size] : sizes) {
    if (size >= REUSE_INLINE_SIZE) continue;
    if (const GeometryGroup* g = find_geometry_group(name)) {
      small = static_cast<GroupMask>(small | group_bit(geometry_group_index(*g)));
    }
  }
  GroupHashes reduced;
  std::vector<std::string> small_names;
  // Validation already ran at the top of this function, so each current name is a registry group
  // here.
  for (const auto& entry : current) {
    if (small & group_bit(geometry_group_index(*find_geometry_group(entry.first)))) {
      small_names.push_back(entry.first);
    } else {
      reduced.push_back(entry);
    }
  }
  auto planned = plan_reuse(reduced, state, now);
  if (!planned.ok()) return planned;
  ReusePlan plan = std::move(planned).value();
  // Appending the small names breaks ascending order, so the combined inline list is sorted again.
  if (!small_names.empty()) {
    plan.inline_groups.insert(plan.inline_groups.end(), small_names.begin(), small_names.end());
    std::sort(plan.inline_groups.begin(), plan.inline_groups.end());
  }
  return plan;
}

}  // namespace om::geometry_reuse
