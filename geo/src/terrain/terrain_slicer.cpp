/*
 * Turns buffer-based terrain input into sliced per-tile terrain and encodes the result.
 * read_entries parses sibling and verbatim JSON arrays, checks that the offsets match the keys,
 * and copies each entry's f64 and u32 ranges out of the byte buffers. prepare then applies the
 * same sliceability rule as prepare_terrain_mesh, keeping raw arrays for meshes it cannot slice.
 * read_slice_request parses tiles and optional solid boxes and builds the tiling config.
 * slice_terrain delegates to prepare_tile_terrain, and encode_slice concatenates every entry into
 * shared buffers plus a JSON index of offset pairs.
 */
#include "terrain/terrain_slicer.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/error_table.h"
#include "core/message.h"
#include "json/compact_writer.h"
#include "json/json_record.h"
#include "tiling/tiling_config.h"

namespace om::terrain {
namespace {

using K = TerrainSlicerErrorKind;

// Each kind's text; message() fills {0} with the stored string, which for EntryRange is the
// entry's key.
constexpr ErrorRow<K> kRows[] = {
    {K::Text, "{0}"},
    {K::EntryCount, "terrain: keys, offsets and siblings must describe the same entries"},
    {K::Buffers, "terrain: the buffers must be whole little-endian f64 / u32 values"},
    {K::EntryRange, "terrain: entry {0} names a range outside its buffer"},
};

// Read from the tiles JSON through the record below as row, col and tileId.
struct TileRef {
  std::uint64_t row;
  std::uint64_t col;
  std::string tile_id;
};

}  // namespace
}  // namespace om::terrain

template <>
struct om::json::Record<om::terrain::TileRef> : om::json::RecordDefaults {
  static constexpr std::string_view name = "Tile";
  static constexpr auto fields = std::tuple{json::field("row", &om::terrain::TileRef::row),
                                            json::field("col", &om::terrain::TileRef::col),
                                            json::field("tileId", &om::terrain::TileRef::tile_id)};
};

namespace om::terrain {

std::string TerrainSlicerError::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(s_)});
}

Result<std::vector<SlicerEntry>, TerrainSlicerError> TerrainSlicer::read_entries(const SlicerInput& in) {
  auto siblings = json::read_typed<std::vector<json::OwnedObject>>(in.siblings_json);
  if (!siblings.ok()) return fail(TerrainSlicerError::text(siblings.error().message()));
  auto verbatim = json::read_typed<std::vector<json::OwnedValue>>(in.verbatim_json);
  if (!verbatim.ok()) return fail(TerrainSlicerError::text(verbatim.error().message()));
  const std::size_t n = in.keys.size();
  // Offsets are fence posts: two entries need three, with entry i spanning [off[i], off[i+1]).
  if (in.coordinate_offsets.size() != n + 1 || in.index_offsets.size() != in.coordinate_offsets.size() ||
      siblings.value().size() != n || verbatim.value().size() != n) {
    return fail(TerrainSlicerError::entry_count());
  }
  // The buffers are raw bytes: whole 8-byte coordinates and 4-byte indices.
  if (in.coordinates.size() % 8 != 0 || in.indices.size() % 4 != 0) return fail(TerrainSlicerError::buffers());
  const std::size_t coordinate_count = in.coordinates.size() / 8;
  const std::size_t index_count = in.indices.size() / 4;
  std::vector<SlicerEntry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t cs = in.coordinate_offsets[i], ce = in.coordinate_offsets[i + 1];
    const std::size_t is = in.index_offsets[i], ie = in.index_offsets[i + 1];
    // A 72-byte coordinate buffer holds 9 values, so offsets [0,9] pass and [0,12] fail, naming
    // that entry's key.
    if (ce > coordinate_count || ie > index_count || cs > ce || is > ie) {
      return fail(TerrainSlicerError::entry_range(in.keys[i]));
    }
    SlicerEntry e;
    e.key = in.keys[i];
    e.coordinates.resize(ce - cs);
    // The guard avoids passing an empty vector's data pointer to memcpy.
    if (ce > cs) std::memcpy(e.coordinates.data(), in.coordinates.data() + 8 * cs, 8 * (ce - cs));
    e.indices.resize(ie - is);
    if (ie > is) std::memcpy(e.indices.data(), in.indices.data() + 4 * is, 4 * (ie - is));
    for (const json::Member m : siblings.value()[i].value().members()) {
      e.siblings.push_back({std::string(m.key), JsonText::of(m.value)});
    }
    e.verbatim = JsonText::of(verbatim.value()[i].value());
    entries.push_back(std::move(e));
  }
  return entries;
}

// The entries are consumed; their strings and arrays are moved into the meshes.
TerrainSlicer TerrainSlicer::prepare(std::vector<SlicerEntry> entries) {
  auto meshes = std::make_shared<std::vector<PreparedTerrainMesh>>();
  meshes->reserve(entries.size());
  for (SlicerEntry& e : entries) {
    PreparedTerrainMesh mesh;
    mesh.key = std::move(e.key);
    mesh.siblings = std::move(e.siblings);
    mesh.source = std::move(e.verbatim);
    const std::size_t c = e.coordinates.size();
    const std::size_t m = e.indices.size();
    // Same rule as prepare_terrain_mesh: whole triples, at least one triangle, and every index
    // below the vertex count (9 coordinates allow indices 0 to 2).
    bool sliceable = c >= 3 && c % 3 == 0 && m >= 3 && m % 3 == 0;
    for (std::size_t k = 0; sliceable && k < m; ++k) sliceable = e.indices[k] < c / 3;
    if (sliceable) {
      mesh.coordinates = std::move(e.coordinates);
      // Bounds are read from e.indices before the indices are moved into the mesh.
      terrain_triangle_bounds(mesh, e.indices);
      mesh.indices = std::move(e.indices);
    } else {
      // An unsliceable entry keeps its arrays as given; mesh.indices stays empty, so sliceable()
      // is false.
      mesh.raw_arrays.emplace(std::move(e.coordinates), std::move(e.indices));
    }
    meshes->push_back(std::move(mesh));
  }
  TerrainSlicer s;
  s.meshes_ = std::move(meshes);
  return s;
}

Result<SliceRequest, TerrainSlicerError> read_slice_request(std::string_view tiles_json,
                                                            std::string_view solids_json,
                                                            double inference_size_m,
                                                            double context_size_m, double step_m) {
  auto refs = json::read_typed<std::vector<TileRef>>(tiles_json);
  if (!refs.ok()) return fail(TerrainSlicerError::text(refs.error().message()));
  // Each solid is four numbers or null. Nulls are kept in place so solid positions stay aligned
  // with the input.
  auto boxes = json::read_typed<std::vector<std::optional<std::array<double, 4>>>>(solids_json);
  if (!boxes.ok()) return fail(TerrainSlicerError::text(boxes.error().message()));
  SliceRequest request;
  request.config = tiling::tiling_config_from_metres(inference_size_m, context_size_m, step_m,
                                                     tiling::CellCounts::Truncated);
  // A config whose cell counts fail the check is refused with the tiling message.
  if (auto cells = tiling::check_cell_counts(request.config); !cells) {
    return fail(TerrainSlicerError::text(cells.error().message()));
  }
  request.tiles.reserve(refs.value().size());
  for (TileRef& t : refs.value()) request.tiles.push_back({t.row, t.col, std::move(t.tile_id)});
  request.solids.reserve(boxes.value().size());
  for (const auto& b : boxes.value()) {
    if (b) {
      request.solids.push_back(PlanBox{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
    } else {
      request.solids.push_back(std::nullopt);
    }
  }
  return request;
}

Result<TileTerrain, TerrainSlicerError> slice_terrain(const std::vector<PreparedTerrainMesh>& meshes,
                                                      const SliceRequest& request,
                                                      std::optional<double> margin_m,
                                                      std::optional<SiteOrigin> site_origin) {
  auto cut = prepare_tile_terrain(meshes, request.tiles, request.config, request.solids, margin_m, site_origin);
  // Cutting errors are passed on as Text errors carrying the cut's message.
  if (!cut.ok()) return fail(TerrainSlicerError::text(cut.error().message()));
  return std::move(cut).value();
}

SliceOutput encode_slice(const TileTerrain& terrain) {
  SliceOutput out;
  // A first pass sums the sizes, so both buffers are reserved once.
  std::size_t coordinate_total = 0, index_total = 0, items = 0;
  for (const auto& tile : terrain.tiles) {
    for (const TileTerrainEntry& e : tile) {
      coordinate_total += e.coordinates.size();
      index_total += e.indices.size();
      ++items;
    }
  }
  out.coordinates.reserve(coordinate_total);
  out.indices.reserve(index_total);
  std::string& text = out.index_json;
  text.reserve(64 + 96 * items);
  json::CompactStream w(text, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("tiles");
  w.begin_array();
  for (const auto& tile : terrain.tiles) {
    w.begin_array();
    for (const TileTerrainEntry& e : tile) {
      w.begin_object();
      w.key("key");
      w.string(e.key);
      w.key("coordinates");
      w.begin_array();
      // Each array is written as its [start, end) offsets into the shared buffer: 9 coordinates,
      // then 6, give [0,9] and [9,15].
      w.u64(out.coordinates.size());
      out.coordinates.insert(out.coordinates.end(), e.coordinates.begin(), e.coordinates.end());
      w.u64(out.coordinates.size());
      w.end_array();
      w.key("indices");
      w.begin_array();
      w.u64(out.indices.size());
      out.indices.insert(out.indices.end(), e.indices.begin(), e.indices.end());
      w.u64(out.indices.size());
      w.end_array();
      w.key("siblings");
      w.begin_object();
      for (const JsonMember& m : e.siblings) {
        w.key(m.key);
        w.json_text(m.value.text);
      }
      w.end_object();
      w.key("verbatim");
      // An entry without verbatim text writes JSON null.
      if (e.verbatim) {
        w.json_text(e.verbatim->text);
      } else {
        w.null();
      }
      w.key("whole");
      w.json_text(e.whole ? "true" : "false");
      w.end_object();
    }
    w.end_array();
  }
  w.end_array();
  // tile_ids is written first, then fallback_tile_ids; the key is chosen by which list the pointer
  // addresses.
  for (const auto* ids : {&terrain.tile_ids, &terrain.fallback_tile_ids}) {
    w.key(ids == &terrain.tile_ids ? "tile_ids" : "fallback_tile_ids");
    w.begin_array();
    for (const std::string& id : *ids) w.string(id);
    w.end_array();
  }
  w.end_object();
  return out;
}

}  // namespace om::terrain
