/*
 * Builds, for a range of tiles, each tile's five-slot wire body with one hash per slot, then joins
 * the bodies into one buffer with running offsets. build_range runs one BodyWriter per tile under
 * the execution policy. Each writer fills the slots in a fixed order: building geometries, context
 * or facade context, terrain, vegetation texts, ground material texts. It closes each slot with
 * end_slot, so every body carries exactly five ends and five hashes. lay_out_tile_bodies turns
 * per-tile ends into arena offsets and collects the hashes, stopping at the first failed tile or
 * an offset past the limit; the bytes are copied only afterwards, by place_tile_bodies or
 * concat_tile_bodies.
 */
#include "site/site_arena.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/error_table.h"
#include "core/message.h"
#include "flat_table/growth_safe_table.h"
#include "hash/sha256.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "site/mesh_leaf.h"
#include "site/tile_layers.h"
#include "text/number_text.h"
#include "wire/wire_mesh.h"

namespace om::site {
namespace {

using K = SiteArenaErrorKind;

// Every template is filled from {text, detail}.
constexpr ErrorRow<K> kRows[] = {
    {K::Range, "{0}"},
    {K::ContextNotHeld, "{0}"},
    {K::FacadeBuildingsAbsent, "facade buildings are absent"},
    {K::FacadeContextAbsent, "facade context is absent"},
    {K::TooLarge, "the site arena exceeds 4 GiB"},
    {K::StoredText, "{0}: {1}"},
};

// A stored compact JSON text rewritten in the JS dialect.
Status<SiteArenaError> append_js_text(std::string& out, std::string_view key,
                                      std::string_view stored) {
  // On a parse failure nothing has been appended to out yet, since writing starts only after a
  // successful parse; the error carries the member's key and the reader's message.
  auto doc = json::parse(stored);
  if (!doc) return fail(SiteArenaError::stored_text(std::string(key), doc.error().message()));
  json::write_js_json(doc.value().root(), out);
  return Ok{};
}

// Positions 0..n-1 ordered by key(i) in UTF-16 code-unit order; equal keys keep their order.
template <class Key>
std::vector<std::size_t> order_by_key(std::size_t n, Key&& key) {
  // Starting from the identity order means the returned positions still index the caller's
  // unsorted array, which is how callers reach per-entry cells by original index.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return json::utf16_less(key(a), key(b)); });
  return order;
}

// An empty string stands for a group whose leaves compose_group_hash declines to combine; end_slot
// then stores it as that slot's hash.
std::string group_hash(std::span<const std::optional<std::string>> leaves) {
  auto composed = compose_group_hash(leaves);
  return composed ? std::move(*composed) : std::string();
}

// Writes one tile's slots into a body, reusing its scratch space between meshes.
class BodyWriter {
 public:
  // Holds references into the site state, so the writer must not outlive it; run() may be called
  // only once, because it moves out_ away.
  BodyWriter(const SiteState& state, std::size_t tile, const ActiveIds* active)
      : state_(state),
        a_(state.assignment),
        layers_(state.layers),
        tile_(tile),
        record_(a_.tiles[tile]),
        active_(active) {}

  // Each of the five end_slot calls closes one slot, so slot_ never passes kBodySlots. A slot
  // whose layer is absent still gets an end equal to the previous one and an empty hash. The first
  // error returns at once and the partial body is dropped.
  Result<TileBody, SiteArenaError> run() {
    geometries();
    end_slot();
    if (auto s = active_ ? facade_context() : context(); !s) return fail(std::move(s).error());
    end_slot();
    if (auto s = terrain(); !s) return fail(std::move(s).error());
    end_slot();
    // The vegetation slot never gets a hash: hash_ is still empty from the previous end_slot.
    if (layers_.vegetation_texts) {
      write_text_entries(out_.body, (*layers_.vegetation_texts)[tile_].entries);
    }
    end_slot();
    if (layers_.ground_material_texts) {
      const TileLayerTexts& texts = (*layers_.ground_material_texts)[tile_];
      write_text_entries(out_.body, texts.entries);
      // Only the ground material slot takes a stored layer hash, and only when it has entries.
      if (!texts.entries.empty()) hash_ = texts.layer_hash;
    }
    end_slot();
    return std::move(out_);
  }

 private:
  // Records the byte end of the slot just written and moves the pending hash into it. It then
  // resets hash, leaves and the first-entry flag, so the next slot starts its commas and hash
  // leaves fresh.
  void end_slot() {
    out_.ends[slot_] = out_.body.size();
    out_.hashes[slot_] = std::move(hash_);
    hash_.clear();
    leaves_.clear();
    first_ = true;
    ++slot_;
  }

  // Puts a comma before every entry of the current group except the first.
  void separator() {
    if (!first_) out_.body += ',';
    first_ = false;
  }

  // Dereferences active_, so it may run only when active ids were given; geometries checks active_
  // first, and facade_context is reached only in that case.
  bool active(std::uint64_t building) const {
    return active_->contains(a_.buildings.ids[building]);
  }

  // Maps the building's packed site coordinates into this tile's frame in scratch_, writes the
  // entry and adds one hash leaf. The cell is chosen by the building's position in the tile's
  // unsorted member list, not by write order.
  void building_entry(std::uint64_t b) {
    const SlimMesh& slim = (*layers_.geometries_slim)[b];
    map_building_coordinates(a_.buildings.range(b), record_, scratch_);
    separator();
    write_mesh_entry(out_.body, a_.buildings.ids[b], slim.members, scratch_);
    const auto* indices = slim.indices ? &*slim.indices : nullptr;
    const std::size_t at = position_in(a_.members[tile_], b);
    leaves_.push_back(mesh_leaf(scratch_, indices, cell_at(layers_.geometries_cells, tile_, at)));
  }

  // An entity with no packed coordinates is written from its text in the kept context document,
  // rewritten in the JS dialect, and adds an empty leaf. If no document is kept or the id is
  // missing from it, the tile is refused. An entity with coordinates is written like a building,
  // using the context mapping and the context cells at its position in the tile's context list.
  Status<SiteArenaError> context_entry(std::uint64_t c) {
    const std::span<const double> range = a_.context_geometry.range(c);
    const std::string& id = a_.context_geometry.ids[c];
    if (range.empty()) {
      const std::string* stored =
          state_.context_document ? state_.context_document->find(id) : nullptr;
      if (stored == nullptr) return fail(SiteArenaError::context_not_held(id));
      separator();
      json::append_json_string(out_.body, id);
      out_.body += ':';
      if (auto s = append_js_text(out_.body, id, *stored); !s) return s;
      leaves_.push_back(std::nullopt);
      return Ok{};
    }
    if (!layers_.context_slim) return fail(SiteArenaError::facade_context_absent());
    const SlimMesh& slim = (*layers_.context_slim)[c];
    map_context_coordinates(range, record_, scratch_);
    separator();
    write_mesh_entry(out_.body, id, slim.members, scratch_);
    const auto* indices = slim.indices ? &*slim.indices : nullptr;
    const std::size_t at = position_in(a_.context[tile_], c);
    leaves_.push_back(mesh_leaf(scratch_, indices, cell_at(layers_.context_cells, tile_, at)));
    return Ok{};
  }

  // An absent building layer leaves the slot fully empty, with no braces. The member list is
  // copied before sort_mesh_ids so the assignment's own order stays intact for position_in. With
  // active ids, buildings the job does not measure are left out here; facade_context writes them
  // instead.
  void geometries() {
    if (!layers_.geometries_slim) return;
    out_.body += '{';
    EntityList order = a_.members[tile_];
    sort_mesh_ids(order, a_.buildings.ids);
    for (const std::uint64_t b : order) {
      if (active_ && !active(b)) continue;
      building_entry(b);
    }
    out_.body += '}';
    hash_ = group_hash(leaves_);
  }

  // Follows the same pattern as geometries for the context layer; the first failing entity ends
  // both the slot and the tile with its error.
  Status<SiteArenaError> context() {
    if (!layers_.context_slim) return Ok{};
    out_.body += '{';
    EntityList order = a_.context[tile_];
    sort_mesh_ids(order, a_.context_geometry.ids);
    for (const std::uint64_t c : order) {
      if (auto s = context_entry(c); !s) return s;
    }
    out_.body += '}';
    hash_ = group_hash(leaves_);
    return Ok{};
  }

  // The facade variant: the tile's context, and every member the job does not measure, by id; a
  // member replaces a context entity of the same id.
  Status<SiteArenaError> facade_context() {
    // One entity to write: its id, whether it is a building or a context entity, and its index in
    // that group.
    struct Entry {
      std::string_view id;
      bool building;
      std::uint64_t index;
    };
    std::vector<Entry> entries;
    // Maps each id to its slot in entries, so a second put with the same id overwrites in place
    // and adds nothing. Context goes in first and members after, so the member wins: context ids a
    // and b plus an unmeasured member b give a (context) and b (building).
    flat_table::Map<std::string_view, std::size_t> by_id;
    const auto put = [&](Entry e) {
      auto [it, fresh] = by_id.try_emplace(e.id, entries.size());
      if (fresh) {
        entries.push_back(e);
      } else {
        entries[it->second] = e;
      }
    };
    if (layers_.context_slim) {
      for (const std::uint64_t c : a_.context[tile_]) put({a_.context_geometry.ids[c], false, c});
    }
    for (const std::uint64_t b : a_.members[tile_]) {
      if (!active(b)) put({a_.buildings.ids[b], true, b});
    }
    // With neither a context layer nor any unmeasured members the slot stays empty; with a context
    // layer but no entries it becomes "{}".
    if (!layers_.context_slim && entries.empty()) return Ok{};
    out_.body += '{';
    const auto id_of = [&](std::size_t k) { return entries[k].id; };
    // Entries are written in UTF-16 id order; put keeps each id once, so no ties arise.
    for (const std::size_t i : order_by_key(entries.size(), id_of)) {
      const Entry& e = entries[i];
      if (!e.building) {
        if (auto s = context_entry(e.index); !s) return s;
        continue;
      }
      // A building entry needs the building geometry layer; without it the tile is refused, even
      // though earlier entries may already be written.
      if (!layers_.geometries_slim) return fail(SiteArenaError::facade_buildings_absent());
      building_entry(e.index);
    }
    out_.body += '}';
    hash_ = group_hash(leaves_);
    return Ok{};
  }

  // Entries are written in key order, but each cell is taken by the entry's original index i, not
  // its write position. Each entry is either a stored verbatim text or a mesh rebuilt from
  // coordinates.
  Status<SiteArenaError> terrain() {
    if (!layers_.terrain) return Ok{};
    const SiteTileTerrain& site_terrain = *layers_.terrain;
    const std::vector<terrain::TileTerrainEntry>& entries = site_terrain.tile_terrain.tiles[tile_];
    out_.body += '{';
    const auto key_of = [&](std::size_t k) { return std::string_view(entries[k].key); };
    for (const std::size_t i : order_by_key(entries.size(), key_of)) {
      const terrain::TileTerrainEntry& e = entries[i];
      const MeshHashCell* cell = cell_at(site_terrain.entry_cells, tile_, i);
      separator();
      if (e.verbatim) {
        if (auto s = verbatim_terrain_entry(e, cell); !s) return s;
      } else if (auto s = terrain_entry(e, cell); !s) {
        return s;
      }
    }
    out_.body += '}';
    hash_ = group_hash(leaves_);
    return Ok{};
  }

  // The verbatim text is parsed once; the same value is both written and digested. The digest goes
  // through the once-only cell when there is one and is computed here otherwise; if no digest can
  // be made, the leaf is empty.
  Status<SiteArenaError> verbatim_terrain_entry(const terrain::TileTerrainEntry& e,
                                                const MeshHashCell* cell) {
    const std::string& text = e.verbatim->text;
    auto doc = json::parse(text);
    if (!doc) return fail(SiteArenaError::stored_text(e.key, doc.error().message()));
    const json::Value value = doc.value().root();
    json::append_json_string(out_.body, e.key);
    out_.body += ':';
    json::write_js_json(value, out_.body);
    const auto make = [&] { return json_mesh_digest(value); };
    const std::optional<hash::Digest> digest = cell ? cell->get(make) : make();
    leaves_.push_back(digest ? std::optional<std::string>(hash::hex_digest(*digest))
                             : std::nullopt);
    return Ok{};
  }

  Status<SiteArenaError> terrain_entry(const terrain::TileTerrainEntry& e,
                                       const MeshHashCell* cell) {
    // Rebuilds the entry's object from its parts: coordinates mapped into the tile frame, every
    // other sibling rewritten from its stored text, and one indices member.
    map_terrain_coordinates(e.coordinates, record_, scratch_);
    pairs_.clear();
    const terrain::JsonMember* sibling_indices = nullptr;
    for (const terrain::JsonMember& m : e.siblings) {
      if (m.key == "indices") sibling_indices = &m;
      if (m.key == "coordinates" || m.key == "indices") continue;
      SlimMember& pair = pairs_.emplace_back();
      pair.key = m.key;
      if (auto s = append_js_text(pair.js_text, m.key, m.value.text); !s) return s;
    }
    SlimMember& index_pair = pairs_.emplace_back();
    index_pair.key = "indices";
    std::optional<std::vector<std::uint32_t>> sibling_corners;
    const std::vector<std::uint32_t>* leaf_indices = &e.indices;
    // Explicit indices come first and also feed the leaf; for example {0,1,2} is written as
    // "[0,1,2]". Next comes a stored "indices" sibling, copied as text, with the leaf using the
    // corners of the siblings read as a wire mesh, or none. With neither, "[]" is written and the
    // leaf gets the empty list.
    if (!e.indices.empty()) {
      std::string& t = index_pair.js_text;
      t += '[';
      for (std::size_t k = 0; k < e.indices.size(); ++k) {
        if (k) t += ',';
        text::append_u64(t, e.indices[k]);
      }
      t += ']';
    } else if (sibling_indices) {
      const std::string& stored = sibling_indices->value.text;
      if (auto s = append_js_text(index_pair.js_text, "indices", stored); !s) return s;
      sibling_corners = siblings_as_wire_indices(e);
      leaf_indices = sibling_corners ? &*sibling_corners : nullptr;
    } else {
      index_pair.js_text = "[]";
    }
    // write_mesh_entry places "coordinates" by comparing it with the keys in order, so the pairs
    // must be sorted first; the stable sort keeps equal keys in sibling order.
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const SlimMember& a, const SlimMember& b) {
      return json::utf16_less(a.key, b.key);
    });
    write_mesh_entry(out_.body, e.key, pairs_, scratch_);
    leaves_.push_back(mesh_leaf(scratch_, leaf_indices, cell));
    return Ok{};
  }

  // The corners of a terrain entry's siblings read as one wire mesh, or none when that read
  // refuses them.
  static std::optional<std::vector<std::uint32_t>> siblings_as_wire_indices(
      const terrain::TileTerrainEntry& e) {
    // Joins every sibling, coordinates and indices included, back into one JSON object from their
    // stored texts. A parse failure or a mesh the wire reader rejects gives no corners.
    std::string object = "{";
    for (const terrain::JsonMember& m : e.siblings) {
      if (object.size() > 1) object += ',';
      json::append_json_string(object, m.key);
      object += ':';
      object += m.value.text;
    }
    object += '}';
    auto doc = json::parse(object);
    if (!doc) return std::nullopt;
    auto mesh = wire::read_mesh_json(doc.value().root());
    if (!mesh) return std::nullopt;
    std::vector<std::uint32_t> corners;
    corners.reserve(3 * mesh.value().triangles.size());
    // Appends each triangle's corners in triangle order.
    for (const auto& tri : mesh.value().triangles) {
      corners.insert(corners.end(), tri.begin(), tri.end());
    }
    return corners;
  }

  // References into the site state and this tile's assignment record; active_ is null unless a
  // facade job gave its ids.
  const SiteState& state_;
  const SiteAssignment& a_;
  const SiteLayers& layers_;
  std::size_t tile_;
  const SiteTile& record_;
  const ActiveIds* active_;

  // out_ is the body being built; slot_ is the next slot end_slot fills; first_ means no entry has
  // yet been written in the current group; hash_ is the pending slot hash; leaves_ holds the
  // group's hash leaves in write order; scratch_ and pairs_ are reused from entry to entry.
  TileBody out_;
  std::size_t slot_ = 0;
  bool first_ = true;
  std::string hash_;
  std::vector<std::optional<std::string>> leaves_;
  std::vector<double> scratch_;
  std::vector<SlimMember> pairs_;
};

}  // namespace

// The text is missing_member's wording for the "context-geometry" group and the id; the detail
// stays empty.
SiteArenaError SiteArenaError::context_not_held(std::string_view id) {
  return {SiteArenaErrorKind::ContextNotHeld, missing_member("context-geometry", id)};
}

// Fills the kind's template from kRows, with text as {0} and detail as {1}; kinds with fixed
// wording ignore both.
std::string SiteArenaError::message() const {
  return format_message(row_text<kRows>(kind_),
                        {std::string_view(text_), std::string_view(detail_)});
}

// Example: {1.5, NaN, -inf} becomes "[1.5,null,null]", and an empty span gives "[]".
void write_number_array(std::string& out, std::span<const double> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (std::isfinite(values[i])) {
      json::write_js_number(values[i], out);
    } else {
      out += "null";
    }
  }
  out += ']';
}

// "coordinates" is written just before the first member whose key sorts after it, or last if none
// does. For example, members "bbox" and "indices" come out as bbox, coordinates, indices. The
// result is in key order only if the members are already sorted.
void write_mesh_entry(std::string& out, std::string_view id, std::span<const SlimMember> members,
                      std::span<const double> coordinates) {
  static constexpr std::string_view kCoordinates = "coordinates";
  json::append_json_string(out, id);
  out += ":{";
  bool placed = false;
  bool first = true;
  const auto place = [&] {
    if (!first) out += ',';
    first = false;
    out += "\"coordinates\":";
    write_number_array(out, coordinates);
    placed = true;
  };
  for (const SlimMember& m : members) {
    if (!placed && json::utf16_less(kCoordinates, m.key)) place();
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, m.key);
    out += ':';
    out += m.js_text;
  }
  if (!placed) place();
  out += '}';
}

// The texts are copied exactly as stored; an empty span gives "{}".
void write_text_entries(std::string& out, std::span<const LayerTextEntry> entries) {
  out += '{';
  bool first = true;
  const auto key_of = [&](std::size_t k) { return std::string_view(entries[k].key); };
  for (const std::size_t i : order_by_key(entries.size(), key_of)) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, entries[i].key);
    out += ':';
    out += entries[i].js_text;
  }
  out += '}';
}

Result<TileBody, SiteArenaError> build_tile_body(const SiteState& state, std::size_t tile,
                                                 const ActiveIds* active_ids) {
  return BodyWriter(state, tile, active_ids).run();
}

Result<PendingArena, SiteArenaError> lay_out_tile_bodies(
    std::vector<Result<TileBody, SiteArenaError>>&& results, std::uint64_t max_offset) {
  // Taking ownership lets each successful body be moved out in turn.
  std::vector<Result<TileBody, SiteArenaError>> owned = std::move(results);
  PendingArena pending;
  pending.tiles.reserve(owned.size());
  // One leading zero plus five ends per tile, and five hashes per tile.
  pending.offsets.reserve(kBodySlots * owned.size() + 1);
  pending.hashes.reserve(kBodySlots * owned.size());
  pending.offsets.push_back(0);
  for (auto& r : owned) {
    if (!r) return fail(std::move(r).error());
    TileBody& t = r.value();
    for (const std::uint64_t e : t.ends) {
      // Each slot end, shifted by the bytes already laid out, must not pass max_offset. The last
      // end equals the body length, so passing it keeps pending.size at or below max_offset, and
      // the subtraction never wraps. For example, with max_offset 100, size 90 and an end of 11,
      // 11 > 10 is refused.
      if (e > max_offset - pending.size) return fail(SiteArenaError::too_large());
      pending.offsets.push_back(static_cast<std::uint32_t>(pending.size + e));
    }
    // Advances by the whole body, which equals the tile's last slot end.
    pending.size += t.body.size();
    for (std::string& h : t.hashes) pending.hashes.push_back(std::move(h));
    pending.tiles.push_back(std::move(t));
  }
  return pending;
}

// out must hold at least pending.size bytes. Bodies go in back to back in tile order, matching the
// offsets lay_out_tile_bodies computed; an empty body skips the memcpy.
void place_tile_bodies(PendingArena& pending, std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (TileBody& t : pending.tiles) {
    if (!t.body.empty()) std::memcpy(out.data() + at, t.body.data(), t.body.size());
    at += t.body.size();
    std::string().swap(t.body);  // each copied body is freed at once, keeping the peak low
  }
}

Result<SiteArena, SiteArenaError> concat_tile_bodies(
    std::vector<Result<TileBody, SiteArenaError>>&& results, std::uint64_t max_offset) {
  auto laid_out = lay_out_tile_bodies(std::move(results), max_offset);
  if (!laid_out) return fail(std::move(laid_out).error());
  PendingArena& pending = laid_out.value();
  SiteArena arena;
  // The buffer is sized once, from the laid-out total, before any body is copied.
  arena.bytes.resize(static_cast<std::size_t>(pending.size));
  place_tile_bodies(pending, arena.bytes);
  arena.offsets = std::move(pending.offsets);
  arena.hashes = std::move(pending.hashes);
  return arena;
}

namespace {

// Wraps the shared tile-range refusal in this file's Range error, keeping its text.
Status<SiteArenaError> check_range(const SiteState& state, std::uint64_t start, std::uint64_t end) {
  auto checked = check_tile_range(start, end, state.assignment.tile_count());
  if (!checked) return fail(SiteArenaError::range(std::move(checked).error()));
  return Ok{};
}

}  // namespace

namespace {

std::vector<Result<TileBody, SiteArenaError>> build_range(const SiteState& state,
                                                          std::uint64_t start, std::uint64_t end,
                                                          const ActiveIds* active_ids,
                                                          ExecutionPolicy policy) {
  // Each task writes only its own optional slot, so the tasks need no locking. The slots are then
  // unwrapped in tile order, which lets lay_out_tile_bodies report the lowest failing tile; every
  // slot must be filled once parallel_for returns.
  const auto n = static_cast<std::size_t>(end - start);
  std::vector<std::optional<Result<TileBody, SiteArenaError>>> built(n);
  parallel_for(policy, n, [&](std::size_t i) {
    built[i].emplace(build_tile_body(state, static_cast<std::size_t>(start) + i, active_ids));
  });
  std::vector<Result<TileBody, SiteArenaError>> results;
  results.reserve(n);
  for (auto& b : built) results.push_back(std::move(*b));
  return results;
}

}  // namespace

Result<PendingArena, SiteArenaError> pending_site_arena(const SiteState& state,
                                                        std::uint64_t start, std::uint64_t end,
                                                        const ActiveIds* active_ids,
                                                        ExecutionPolicy policy,
                                                        std::uint64_t max_offset) {
  // The range is checked before any tile is built, so a bad range builds nothing.
  if (auto s = check_range(state, start, end); !s) return fail(std::move(s).error());
  return lay_out_tile_bodies(build_range(state, start, end, active_ids, policy), max_offset);
}

Result<SiteArena, SiteArenaError> site_arena(const SiteState& state, std::uint64_t start,
                                             std::uint64_t end, const ActiveIds* active_ids,
                                             ExecutionPolicy policy, std::uint64_t max_offset) {
  // Same range check; the bytes then go into a buffer owned by the returned arena.
  if (auto s = check_range(state, start, end); !s) return fail(std::move(s).error());
  return concat_tile_bodies(build_range(state, start, end, active_ids, policy), max_offset);
}

}  // namespace om::site
