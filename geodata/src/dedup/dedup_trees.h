#pragma once
// Trees of several sources deduplicated within a radius: the trees of the preferred sources are
// visited first, each group in input order, and a tree is kept unless an already kept tree lies
// within the radius of it (dx² + dy² ≤ r², in the local metre frame of the first positioned
// tree). The kept trees leave in input order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/parallel.h"
#include "core/result.h"
#include "json/json_document.h"

namespace om::dedup {

// `any_kept`: every kept tree suppresses; `preferred_only`: only a preferred tree suppresses,
// and only a tree that is not preferred.
enum class TreeDedupRule : std::uint8_t { AnyKept, PreferredOnly };

// One tree as the walk sees it: its projected position (when it has one) and its class.
struct TreePoint {
  double x = 0;
  double y = 0;
  bool positioned = false;
  bool preferred = false;
};

// The visiting order: preferred trees first, each group in input order (a stable partition).
std::vector<std::uint32_t> tree_source_order(
    std::span<const TreePoint> trees, ExecutionPolicy policy = ExecutionPolicy::Sequential);

// One flag per tree: whether it is kept. The result is the rule's over every pair in visiting
// order, whatever the radius: the cells that find the candidates never pile trees into one list
// (radius 0, NaN, a radius whose square overflows, coordinates whose cell number saturates).
std::vector<std::uint8_t> dedup_keep(std::span<const TreePoint> trees, double radius_m,
                                     TreeDedupRule rule,
                                     ExecutionPolicy policy = ExecutionPolicy::Parallel);

// The kept elements of a parsed array as a compact JSON array.
ByteBuffer dedup_trees(json::Value features, double radius_m,
                       std::span<const std::string> preferred, TreeDedupRule rule,
                       ExecutionPolicy policy = ExecutionPolicy::Parallel);

// The whole call on a document's text: the JSON reader's message (a document that is not an
// array included) or the kept features' text. The parsed document is gone when this returns.
Result<ByteBuffer, std::string> dedup_trees_bytes(
    std::string_view text, double radius_m, std::span<const std::string> preferred,
    TreeDedupRule rule, ExecutionPolicy policy = ExecutionPolicy::Parallel);
// The same text as a string.
Result<std::string, std::string> dedup_trees_text(
    std::string_view text, double radius_m, std::span<const std::string> preferred,
    TreeDedupRule rule, ExecutionPolicy policy = ExecutionPolicy::Parallel);

}  // namespace om::dedup
