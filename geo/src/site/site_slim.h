#pragma once
// The site's two mesh groups (`geometries` over the building ids, `context-geometry` over the
// context ids), read once: one slim mesh per site id (every member but its coordinates, which the
// site holds packed) and the document kept without the coordinates and indices of packed ids.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "site/site_state.h"

namespace om::site {

enum class SlimGroup : std::uint8_t { Geometries, ContextGeometry };

// The group's name in the wire (and in the missing-id refusal): "geometries", "context-geometry".
std::string_view slim_group_name(SlimGroup group);

// What a readable group document gives: the kept document, and either one slim mesh per site id
// (in the site's id order) or the refusal the layer pass reports after its tile count check.
struct SlimGroupRead {
  KeptDocument document;
  std::vector<SlimMesh> slims;
  std::optional<std::string> deferred;
};

inline constexpr std::string_view kMeshNotObject = "a mesh must be a JSON object";

// One id's value: its members but `coordinates` as JS-dialect texts in UTF-16 key order, and its
// indices from `indices_bin` (when a string) or else `indices`, absent whenever they do not read
// as whole triangles.
Result<SlimMesh, std::string> read_slim_mesh(json::Value value);

// Reads `text` against the site's ids of `group` (the buildings or the context group). The
// refusal is immediate: the text is not one JSON object.
Result<SlimGroupRead, std::string> read_slim_group(const PackedGroup& ids, SlimGroup group,
                                                   std::string_view text, std::string_view argument_name);

}  // namespace om::site
