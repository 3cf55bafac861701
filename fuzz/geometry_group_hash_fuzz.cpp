// The geometry group hash over arbitrary JSON, under every group name. Byte 0 picks the group
// (the six of the table, then a name of none); the rest is the group's JSON. A result is a hash
// text, or no hash exactly for a group hashed as none; a refusal is a not-hashable text. The three
// mesh groups hash alike, and the ground-materials group is the ground-layer roll-up. (A refusal
// is mostly a not-hashable text, but base64 faults keep their own texts.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binary_geometry/geometry_group_hash.h"
#include "binary_geometry/geometry_groups.h"
#include "fuzz_check.h"
#include "hash/ground_layer_hash.h"
#include "hash/sha256.h"
#include "json/json_reader.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t pick = data[0] % (om::GEOMETRY_GROUPS.size() + 1);
  const std::string_view group = pick < om::GEOMETRY_GROUPS.size() ? om::GEOMETRY_GROUPS[pick].name : "buildings";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto doc = om::json::parse(text);
  if (!doc) return 0;
  const auto hash = om::geometry_group_hash_core(group, doc.value().root());
  if (!hash) {
    require(!hash.error().message().empty());
    require(pick < om::GEOMETRY_GROUPS.size() || hash.error().message().find("unknown geometry group") != std::string_view::npos);
    return 0;
  }
  require(pick < om::GEOMETRY_GROUPS.size());
  const om::GeometryGroup& g = om::GEOMETRY_GROUPS[pick];
  require(hash.value().has_value() == (g.hashed != om::GroupHashKind::None));
  if (!hash.value()) return 0;
  require(om::hash::is_hash_text(*hash.value()));
  if (g.hashed == om::GroupHashKind::MeshLeaf) {
    for (const om::GeometryGroup& other : om::GEOMETRY_GROUPS) {
      if (other.hashed != om::GroupHashKind::MeshLeaf) continue;
      const auto again = om::geometry_group_hash_core(other.name, doc.value().root());
      require(again.ok() && again.value() == hash.value());
    }
  }
  if (g.hashed == om::GroupHashKind::GroundLayer) {
    const auto layer = om::hash::ground_layer_hash(doc.value().root());
    require(layer.ok() && layer.value() == *hash.value());
  }
  return 0;
}
