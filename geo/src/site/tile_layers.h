#pragma once
// One tile's layers in the tile's own frame, built for one answer (an identity, an artifact, a
// facade frame or scene) and dropped after it. Coordinates and indices are copied, since they are
// moved into the tile frame; ids, document entries and layer texts are borrowed from the site, so
// a `SiteTileLayers` must not outlive its `SiteState`.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json_document.h"
#include "site/site_state.h"

namespace om::site {

// What an answer asks for. The context layer and the two text groups come only with `All`; the
// geometries layer with `All` and `GeometriesAndTerrain`; the ground layer always.
enum class LayerSelection : std::uint8_t { All = 0, GeometriesAndTerrain = 1, TerrainOnly = 2 };

// A mesh's members as the site keeps them: the compact text of a JSON object (a kept document's
// value, a verbatim terrain value; "{}" when the stored value is not an object), or a terrain
// entry's members one by one.
struct MeshEntry {
  std::string_view object_text = "{}";
  std::optional<std::span<const terrain::JsonMember>> members;  // set: the terrain form
};

struct MeshView {
  std::string_view id;
  std::vector<double> coordinates;  // tile frame, whole x, y, z triples
  std::optional<std::vector<std::uint32_t>> indices;
  MeshEntry entry;
  const MeshHashCell* cell = nullptr;  // the site's cell for this mesh in this tile, if any
};

// A text group as one JSON object: its entries' keys with their texts read back, in the object's
// order; a key met again keeps its first place and takes the later value. Each value is read in
// place from the site's own text, so nothing is copied.
class GroupValue {
 public:
  // Reads the entries' JS-dialect texts (`js_texts`) or plain texts, in the order given; the
  // first text that does not read refuses with "{key}: {reader message}".
  static Result<std::unique_ptr<const GroupValue>, std::string> read(
      std::span<const LayerTextEntry* const> entries, bool js_texts);

  std::span<const json::Member> members() const { return members_; }

 private:
  std::vector<json::Document> documents_;
  std::vector<json::Member> members_;
};

// One tile's vegetation or ground-materials group and its two values, each built at most once.
struct GroupTexts {
  const TileLayerTexts* texts = nullptr;  // none: no such group, or not asked for
  std::unique_ptr<const GroupValue> in_order;
  std::unique_ptr<const GroupValue> sorted;

  // Present and holding at least one entry.
  bool non_empty() const { return texts != nullptr && !texts->entries.empty(); }
};

struct SiteTileLayers {
  std::optional<std::vector<MeshView>> geometries;
  std::optional<std::vector<MeshView>> context;
  std::optional<std::vector<MeshView>> ground;
  GroupTexts vegetation;
  GroupTexts ground_materials;
};

// One tile's geometries or context as the site keeps them, for every walk over either.
struct MemberGroup {
  std::string_view name;  // "geometries" or "context-geometry", as refusals name it
  const PackedGroup& packed;
  const EntityList& list;  // the tile's entities, ascending; the cells follow its positions
  const std::vector<SlimMesh>& slim;
  const std::optional<KeptDocument>& document;
  const std::vector<MeshHashCells>& cells;
  bool context;
};
// The site must have the group's slim list; `tile` must be below the tile count.
MemberGroup member_group(const SiteState& state, std::uint64_t tile, bool context);

// A range (start, end) of a site's tiles holds start <= end <= count; any other pair is refused
// with "tiles {start}..{end} are not a range of the {count} tiles the site was assigned over".
Status<std::string> check_tile_range(std::uint64_t start, std::uint64_t end, std::size_t count);

// The tile's layers, or "tile index {tile} is outside the {count} tiles", or the refusal of a
// member the kept document does not hold.
Result<SiteTileLayers, std::string> site_tile_layers(const SiteState& state, std::uint64_t tile,
                                                     LayerSelection selection);

// The group's entries by key in UTF-16 code-unit order, each value read back from its JS-dialect
// text (so every nested object is in that order too); or "{key}: {reader message}" for the first
// text in that order that does not read. `group.texts` must be present.
Result<const GroupValue*, std::string> group_value_sorted(GroupTexts& group);
// The same in stored order, from the plain texts, which keep every nested object's own order.
Result<const GroupValue*, std::string> group_value_in_order(GroupTexts& group);

// The three ways into a tile's frame, whole triples only (one or two trailing values dropped).
// Buildings skip an exact no-op (scale 1, offset 0), so a tile whose frame is the site frame
// keeps every bit, -0.0 included; context always computes scale x + dx and y + dy; terrain,
// already moved by the layer pass, only scales x.
void map_building_coordinates(std::span<const double> site, const SiteTile& tile,
                              std::vector<double>& out);
void map_context_coordinates(std::span<const double> site, const SiteTile& tile,
                             std::vector<double>& out);
void map_terrain_coordinates(std::span<const double> translated, const SiteTile& tile,
                             std::vector<double>& out);

}  // namespace om::site
