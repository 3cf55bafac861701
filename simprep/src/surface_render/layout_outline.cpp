/*
 * Builds one outline column for a list of surface ids. Each id is looked up in a map from frame
 * key to outline triangles, in which a later frame with the same key replaces an earlier one.
 * Offsets count triangles of 6 floats from 0.
 */
#include "surface_render/layout_outline.h"

#include "flat_table/growth_safe_table.h"
#include "surface_render/render_error.h"

namespace om::surface_render {

Result<GatheredOutline, std::string> gather_layout_outline(std::span<const LayoutFrameOutline> frames,
                                                           std::span<const std::string_view> ids) {
  flat_table::Map<std::string_view, std::span<const float>> by_key;
  by_key.reserve(frames.size());
  for (const LayoutFrameOutline& f : frames) by_key.insert_or_assign(f.key, f.outline);
  GatheredOutline out;
  out.offsets.reserve(ids.size() + 1);
  out.offsets.push_back(0);
  // 6 * 2^32 floats are 2^32 triangles; reaching that refuses, so each offset fits u32.
  constexpr std::uint64_t kMaxFloats = 6 * (std::uint64_t{1} << 32);
  for (const std::string_view id : ids) {
    const auto at = by_key.find(id);
    if (at == by_key.end()) {
      // An id with no frame refuses with the id as the message's text.
      return fail(column_arg_refusal(ColumnArgRefusal::LayoutMissingId, 0, 0, 0, id));
    }
    out.outline.insert(out.outline.end(), at->second.begin(), at->second.end());
    if (out.outline.size() >= kMaxFloats) {
      return fail(column_arg_refusal(ColumnArgRefusal::LayoutTooManyTriangles));
    }
    out.offsets.push_back(static_cast<std::uint32_t>(out.outline.size() / 6));
  }
  return out;
}

}  // namespace om::surface_render
