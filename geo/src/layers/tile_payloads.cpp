/*
 * Turns a categories list, a tile list, an area polygon and an analysis type into one payload
 * object per tile. Each non-terrain category is spread over the tile entries first, and each entry
 * collects its shares by category key. The buildings and context passes also grow one optional
 * plan box per entry. Terrain categories run last and slice their meshes with those boxes unless
 * they bring their own; the payloads are then sorted by tileId and written as one compact object.
 */
#include "layers/tile_payloads.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/nan_minmax.h"
#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/json_from_value.h"
#include "json/json_numbers.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "layers/ground_assignment.h"
#include "layers/vegetation_assignment.h"
#include "terrain/terrain_mesh.h"
#include "tiling/building_assignment.h"

namespace om::layers {
namespace {

using terrain::PlanBox;

// What a category whose data is not an object reads instead: an object without members.
json::Value empty_object() {
  // Parsed once and kept for the life of the program, so the handle it returns stays valid after
  // any caller's documents are gone.
  static const json::Document doc = json::parse("{}").value();
  return doc.root();
}

// Members entered by key: a new key is appended, a known key keeps its place and takes the new
// value.
class OrderedMembers {
 public:
  // A repeated key keeps the slot of its first entry and takes the later value: entering a, b,
  // then a again gives a (holding the second value), then b.
  void put(std::string_view key, std::string value) {
    const auto [it, fresh] = slot_.try_emplace(key, members_.size());
    if (fresh) {
      members_.emplace_back(key, std::move(value));
    } else {
      members_[it->second].second = std::move(value);
    }
  }
  // Hands the members off by move. Each caller takes an object once and does not use it
  // afterwards.
  std::vector<std::pair<std::string_view, std::string>> take() { return std::move(members_); }

 private:
  std::vector<std::pair<std::string_view, std::string>> members_;
  flat_table::Map<std::string_view, std::size_t> slot_;
};

// Keys are escaped here, but each value is written as it stands, so every value must already be
// complete JSON text.
void write_object(const std::vector<std::pair<std::string_view, std::string>>& members,
                  std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, members[i].first);
    out += ':';
    out += members[i].second;
  }
  out += '}';
}

// Widens `box` by the site-frame bounds of one share member whose tile-frame coordinates are
// `site` minus `sw`. A member is passed over unless it holds at least one whole vertex and every
// moved value is a number (a non-finite one would be written null).
void widen_by_member(std::optional<PlanBox>& box, std::span<const double> site,
                     const frames::Metres& sw) {
  // At least one whole x, y, z triple is needed: 6 values pass, while 2 or 7 are passed over.
  if (site.size() < 3 || site.size() % 3 != 0) return;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
  for (std::size_t k = 0; k < site.size(); k += 3) {
    const double x = site[k] - sw.x;
    const double y = site[k + 1] - sw.y;
    // Finiteness is tested on the moved x and y and on the unmoved z. One bad vertex drops the
    // whole member from the box.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(site[k + 2])) return;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // The offset is added back, so the box is kept in the site coordinates the members arrived in.
  const PlanBox b{min_x + sw.x, min_y + sw.y, max_x + sw.x, max_y + sw.y};
  if (!box) {
    box = b;
    return;
  }
  box->min_x = min_ignoring_nan(box->min_x, b.min_x);
  box->min_y = min_ignoring_nan(box->min_y, b.min_y);
  box->max_x = max_ignoring_nan(box->max_x, b.max_x);
  box->max_y = max_ignoring_nan(box->max_y, b.max_y);
}

// Moves a flat x, y, z list into the tile frame by position modulo 3: with sw at (4, 6), [10, 20,
// 5] becomes [6, 14, 5]. Unlike widen_by_member, it writes any length and any values.
void append_moved(std::string& out, std::span<const double> site, const frames::Metres& sw) {
  out += '[';
  for (std::size_t k = 0; k < site.size(); ++k) {
    if (k > 0) out += ',';
    const double v = site[k];
    const double moved = k % 3 == 0 ? v - sw.x : k % 3 == 1 ? v - sw.y : v;
    json::append_compact_double(out, moved, text::FloatLayout::Canonical);
  }
  out += ']';
}

// One share per tile-list entry (ids are distinct by then), with the derived solids widened by
// the buildings and context kinds.
using Shares = std::vector<std::string>;

// Runs the building assignment over the whole tile list and files its written shares by list
// entry. Since tileIds are distinct by this point, the id map gives each assigned tile exactly one
// entry. Each placed building widens that entry's solid box, with its coordinates taken relative
// to the offset of its placement tile.
Result<Shares, TilePayloadError> buildings_shares(const PayloadCategory& c,
                                                  const std::vector<tiling::Tile>& tiles,
                                                  const tiling::TilingConfig& preset,
                                                  std::vector<std::optional<PlanBox>>& solids) {
  auto assigned = tiling::assign_buildings_core(c.data, tiles, preset, c.policy.strict);
  if (!assigned.ok()) return fail(std::move(assigned).error());
  const tiling::BuildingAssignment& a = assigned.value();
  std::vector<std::string> texts = tiling::write_building_shares(a);
  Shares shares(tiles.size());
  flat_table::Map<std::string_view, std::size_t> entry_of_id;
  for (std::size_t i = 0; i < tiles.size(); ++i) entry_of_id.emplace(tiles[i].tile_id, i);
  for (std::size_t t = 0; t < a.tiles.size(); ++t) {
    const std::size_t i = entry_of_id.at(a.tiles[t].tile_id);
    for (const tiling::PlacedBuilding& pb : a.tiles[t].buildings) {
      widen_by_member(solids[i], a.buildings[pb.building].coordinates, a.tile_offsets[pb.tile]);
    }
    shares[i] = std::move(texts[t]);
  }
  return shares;
}

// Every tile gets the same members in the same order; only each member's coordinates differ,
// shifted into that tile's frame. A member is left out of all shares unless it is an object whose
// coordinates array is all numbers and has a length divisible by 3. An empty array passes this
// test but widens no box.
Shares context_shares(const PayloadCategory& c, const std::vector<tiling::Tile>& tiles,
                      const tiling::TilingConfig& preset,
                      std::vector<std::optional<PlanBox>>& solids) {
  struct Usable {
    tiling::MemberText text;
    std::vector<double> coordinates;
  };
  std::vector<Usable> usable;
  for (const json::Member m : c.data.members()) {
    if (!m.value.is_object()) continue;
    const auto coords = m.value.find("coordinates");
    if (!coords || !coords->is_array()) continue;
    std::optional<std::vector<double>> xyz = json::json_numbers_to_f64(*coords);
    if (!xyz || xyz->size() % 3 != 0) continue;
    // The member's text is kept split around its coordinates array, so each tile only needs its
    // moved array written between the two halves.
    usable.push_back({tiling::text_around_coordinates(m.key, m.value), std::move(*xyz)});
  }
  Shares shares(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const frames::Metres sw = tiling::tile_sw_offset(tiles[i].row, tiles[i].col, preset.step_m,
                                                     preset.inference_size_m);
    std::string& out = shares[i];
    out += '{';
    for (std::size_t u = 0; u < usable.size(); ++u) {
      if (u > 0) out += ',';
      out += usable[u].text.before;
      append_moved(out, usable[u].coordinates, sw);
      out += usable[u].text.after;
      // Every usable member widens every tile's box, so each entry's box covers all the context
      // members that pass widen_by_member.
      widen_by_member(solids[i], usable[u].coordinates, sw);
    }
    out += '}';
  }
  return shares;
}

// A kind that answers per distinct tile id: each entry's share, an empty object where the kind
// answered nothing for the id.
template <class Entry, class Write>
Shares shares_by_id(std::vector<Entry>& entries, const std::vector<tiling::Tile>& tiles,
                    Write&& write) {
  // The map points into `entries`, which is not resized here, so the pointers stay valid. Ids in
  // `tiles` are distinct, so each entry is written at most once, which lets `write` move out of
  // it; a tile with no entry gets {}.
  flat_table::Map<std::string_view, Entry*> by_id;
  for (Entry& e : entries) by_id.emplace(std::string_view(e.tile_id), &e);
  Shares shares(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto it = by_id.find(tiles[i].tile_id);
    if (it == by_id.end()) {
      shares[i] = "{}";
    } else {
      write(*it->second, shares[i]);
    }
  }
  return shares;
}

// A verbatim entry is copied unchanged. Otherwise its sibling members come first as given, then
// the coordinates, then the indices.
void write_terrain_entry(const terrain::TileTerrainEntry& e, std::string& out) {
  if (e.verbatim) {
    out += e.verbatim->text;
    return;
  }
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  bool own_indices = false;
  for (const terrain::JsonMember& m : e.siblings) {
    w.key(m.key);
    w.json_text(m.value.text);
    own_indices = own_indices || m.key == "indices";
  }
  w.key("coordinates");
  w.begin_array();
  for (const double v : e.coordinates) w.f64(v);
  w.end_array();
  // An empty index list is left out when a sibling already supplies indices, so in that case the
  // key is not written twice.
  if (!(e.indices.empty() && own_indices)) {
    w.key("indices");
    w.begin_array();
    for (const std::uint32_t i : e.indices) w.u64(i);
    w.end_array();
  }
  w.end_object();
}

// Uses the category's own solids when it gives them, and otherwise the boxes the earlier
// categories derived. The derived list always has one slot per entry, so the size test can only
// refuse a category's own list.
Result<Shares, TilePayloadError> terrain_shares(const PayloadCategory& c,
                                                const std::vector<tiling::Tile>& tiles,
                                                const tiling::TilingConfig& preset,
                                                const std::vector<std::optional<PlanBox>>& derived) {
  const std::vector<std::optional<PlanBox>>& solids =
      c.policy.solids ? *c.policy.solids : derived;
  if (solids.size() != tiles.size()) return fail(TilePayloadError::terrain_solids_shape());
  if (auto valid = terrain::validate_terrain_meshes(c.data); !valid.ok()) {
    return fail(std::move(valid).error());
  }
  const std::vector<terrain::PreparedTerrainMesh> meshes = terrain::prepare_terrain_meshes(c.data);
  auto sliced = terrain::prepare_tile_terrain(meshes, tiles, preset, solids, c.policy.margin_m,
                                              std::nullopt);
  if (!sliced.ok()) return fail(std::move(sliced).error());
  Shares shares(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    OrderedMembers share;
    // Entries are gathered through OrderedMembers, so two entries with one key leave a single
    // member: it sits in the first one's place and holds the last one's text.
    for (const terrain::TileTerrainEntry& e : sliced.value().tiles[i]) {
      std::string text;
      write_terrain_entry(e, text);
      share.put(e.key, std::move(text));
    }
    write_object(share.take(), shares[i]);
  }
  return shares;
}

TilePayloadError solids_shape() { return TilePayloadError::terrain_solids_shape(); }

}  // namespace

// Kind names must match exactly. strict is kept only for buildings, and ctx is read only for
// terrain, where a missing or non-object ctx leaves the defaults.
Result<CategoryPolicy, TilePayloadError> category_policy_from_json(std::string_view kind,
                                                                  bool strict,
                                                                  std::optional<json::Value> ctx) {
  CategoryPolicy p;
  if (kind == "buildings") {
    p.kind = CategoryKind::Buildings;
    p.strict = strict;
    return p;
  }
  if (kind == "vegetation") {
    p.kind = CategoryKind::Vegetation;
    return p;
  }
  if (kind == "ground-materials") {
    p.kind = CategoryKind::GroundMaterials;
    return p;
  }
  if (kind == "context") {
    p.kind = CategoryKind::Context;
    return p;
  }
  if (kind != "terrain") return fail(TilePayloadError::unknown_category_kind(kind));
  p.kind = CategoryKind::Terrain;
  if (!ctx || !ctx->is_object()) return p;
  // No terrain mode is accepted: a named one would silently change nothing.
  if (const auto mode = ctx->find("mode"); mode && mode->is_string()) {
    return fail(TilePayloadError::unknown_terrain_mode(mode->as_string()));
  }
  // A margin_m that is not a number is ignored, leaving the default.
  if (const auto margin = ctx->find("margin_m"); margin && margin->is_number()) {
    p.margin_m = margin->to_f64();
  }
  // Each solids element is either null (no box for that entry) or exactly four numbers, read as
  // min x, min y, max x, max y. For example, [[0,0,10,10],null] gives two entries, the second one
  // empty. Any other element refuses the whole policy.
  if (const auto solids = ctx->find("solids")) {
    if (!solids->is_array()) return fail(solids_shape());
    std::vector<std::optional<PlanBox>> boxes;
    boxes.reserve(solids->size());
    for (const json::Value e : solids->elements()) {
      if (e.is_null()) {
        boxes.emplace_back();
        continue;
      }
      if (!e.is_array() || e.size() != 4) return fail(solids_shape());
      const std::optional<std::vector<double>> v = json::json_numbers_to_f64(e);
      if (!v) return fail(solids_shape());
      boxes.push_back(PlanBox{(*v)[0], (*v)[1], (*v)[2], (*v)[3]});
    }
    p.solids = std::move(boxes);
  }
  return p;
}

// Checks run in this order: object, string key, string kind, then the kind's policy; the first
// failure's text is returned. strict is true only when it is the boolean true. Data that is
// missing or not an object becomes the shared empty object.
Result<PayloadCategory, std::string> read_payload_category(json::Value element) {
  if (!element.is_object()) return fail(std::string("each category must be an object"));
  const auto key = element.find("key");
  if (!key || !key->is_string()) return fail(std::string("category needs 'key'"));
  const auto kind = element.find("kind");
  if (!kind || !kind->is_string()) return fail(std::string("category needs 'kind'"));
  const auto strict = element.find("strict");
  const bool is_strict = strict && strict->is_bool() && strict->as_bool();
  auto policy = category_policy_from_json(kind->as_string(), is_strict, element.find("ctx"));
  if (!policy.ok()) return fail(policy.error().message());
  const auto data = element.find("data");
  return PayloadCategory{key->as_string(), std::move(policy).value(),
                         data && data->is_object() ? *data : empty_object()};
}

Result<std::vector<TilePayload>, TilePayloadError> apply_category_policies(
    std::span<const PayloadCategory> categories, const std::vector<tiling::Tile>& tiles,
    json::Value polygon, const tiling::TilingConfig& preset) {
  // Two entries with one id would share one result object, the later receiving nothing: the
  // caller's tile list is wrong, so it is refused rather than answered with a hollow tile.
  {
    flat_table::Map<std::string_view, std::size_t> seen;
    seen.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      if (!seen.emplace(tiles[i].tile_id, i).second) {
        std::string text = "tileId ";
        json::append_json_string(text, tiles[i].tile_id);
        text += " is listed more than once: every tile needs its own id";
        return fail(TilePayloadError::message_text(std::move(text)));
      }
    }
  }
  // One member list and one optional solid box per tile entry. The boxes start empty, and only the
  // buildings and context categories grow them.
  std::vector<OrderedMembers> objects(tiles.size());
  std::vector<std::optional<PlanBox>> derived(tiles.size());
  // Moves each entry's share under the category's key. A later category with the same key replaces
  // the earlier share in its original place.
  const auto distribute = [&](const PayloadCategory& c, Shares&& shares) {
    for (std::size_t i = 0; i < tiles.size(); ++i) objects[i].put(c.key, std::move(shares[i]));
  };

  for (const PayloadCategory& c : categories) {
    switch (c.policy.kind) {
      // Terrain waits for the second pass, since it needs every box the other categories may
      // widen.
      case CategoryKind::Terrain:
        continue;
      case CategoryKind::Buildings: {
        auto shares = buildings_shares(c, tiles, preset, derived);
        if (!shares.ok()) return fail(std::move(shares).error());
        distribute(c, std::move(shares).value());
        break;
      }
      case CategoryKind::Context:
        distribute(c, context_shares(c, tiles, preset, derived));
        break;
      case CategoryKind::Vegetation: {
        auto assigned = assign_vegetation_objects(c.data, tiles, polygon, preset);
        if (!assigned.ok()) {
          return fail(TilePayloadError::message_text(assigned.error().message()));
        }
        // Each tile's object is moved into its share, never copied.
        std::vector<OwnedTileObject>& objects_by_id = assigned.value();
        distribute(c, shares_by_id(objects_by_id, tiles, [](OwnedTileObject& o, std::string& out) {
                     out = std::move(o.object);
                   }));
        break;
      }
      case CategoryKind::GroundMaterials: {
        // Every UUID-shaped key is gathered before refusing, so one error names them all. Ground
        // assignment runs only when there are none.
        std::vector<std::string_view> keys;
        keys.reserve(c.data.size());
        for (const json::Member m : c.data.members()) keys.push_back(m.key);
        std::vector<std::string> uuids = uuid_shaped_keys(keys);
        if (!uuids.empty()) return fail(TilePayloadError::ground_material_uuid_keys(std::move(uuids)));
        std::vector<TileGround> ground = assign_ground_materials(c.data, tiles, polygon, preset);
        distribute(c, shares_by_id(ground, tiles, [](const TileGround& g, std::string& out) {
                                     write_ground_share(g, out);
                                   }));
        break;
      }
    }
  }
  // Terrain categories now run in their list order, each reading the finished derived boxes.
  for (const PayloadCategory& c : categories) {
    if (c.policy.kind != CategoryKind::Terrain) continue;
    auto shares = terrain_shares(c, tiles, preset, derived);
    if (!shares.ok()) return fail(std::move(shares).error());
    distribute(c, std::move(shares).value());
  }

  std::vector<TilePayload> out(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    out[i] = TilePayload{tiles[i].tile_id, objects[i].take()};
  }
  // Sorts by ascending byte order of tileId. The ids are distinct, so the unstable sort still
  // gives one fixed order.
  std::sort(out.begin(), out.end(),
            [](const TilePayload& a, const TilePayload& b) { return a.tile_id < b.tile_id; });
  return out;
}

// Reserves an estimate: 2 for the outer braces, 8 per tile for its quotes, colon, braces and comma
// with some slack, and 4 per member for quotes, colon and comma. Escaping can run past this, which
// only costs a regrowth.
std::string write_tile_payloads(const std::vector<TilePayload>& payloads) {
  std::size_t size = 2;
  for (const TilePayload& p : payloads) {
    size += p.tile_id.size() + 8;
    for (const auto& [key, share] : p.members) size += key.size() + share.size() + 4;
  }
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, payloads[i].tile_id);
    out += ':';
    write_object(payloads[i].members, out);
  }
  out += '}';
  return out;
}

// Reads the arguments in order (categories, tiles, polygon) and returns the first failure's
// message. The parsed documents stay alive in this scope because the categories and payloads
// borrow from them until the text is written.
Result<std::string, std::string> compose_tile_payloads(std::string_view categories_json,
                                                       std::string_view tiles_json,
                                                       std::string_view polygon_json,
                                                       std::optional<std::string_view> analysis_type) {
  auto categories_doc = json::parse(categories_json);
  if (!categories_doc.ok()) return fail(categories_doc.error().message());
  const json::Value list = categories_doc.value().root();
  if (!list.is_array()) {
    return fail(json::root_type_error(list, categories_json, "a sequence").message());
  }
  std::vector<PayloadCategory> categories;
  categories.reserve(list.size());
  for (const json::Value element : list.elements()) {
    auto category = read_payload_category(element);
    if (!category.ok()) return fail(std::move(category).error());
    categories.push_back(std::move(category).value());
  }
  auto tiles = tiling::parse_tile_refs(tiles_json);
  if (!tiles.ok()) return fail(tiles.error().message());
  auto polygon = json::parse(polygon_json);
  if (!polygon.ok()) return fail(polygon.error().message());
  // The analysis type picks the preset whose tiling config every category uses.
  const tiling::TilingConfig preset = tiling::tiling_preset(analysis_type).config;
  auto payloads = apply_category_policies(categories, tiles.value(), polygon.value().root(), preset);
  if (!payloads.ok()) return fail(payloads.error().message());
  return write_tile_payloads(payloads.value());
}

}  // namespace om::layers
