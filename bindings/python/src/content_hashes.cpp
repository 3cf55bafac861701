// Wrappers of the content hashes: entity leaves, roll-ups, sensor-layout and mask hashes, the
// terrain merge. Only geometry_group_hash releases the interpreter lock (parse and hash of a whole
// group document); the others are one short pass over their arguments.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binary_geometry/geometry_group_hash.h"
#include "boundary/function.h"
#include "boundary/json_text.h"
#include "boundary/results.h"
#include "functions.h"
#include "hash/content_hash.h"
#include "hash/ground_layer_hash.h"
#include "hash/layout_hash.h"
#include "hash/terrain_merge.h"
#include "surfgrid/surfgrid_params.h"

namespace om::py {
namespace {

// Each view points into the matching Text of `texts`, so the result is usable only while `texts`
// is alive. Both callers keep the vector as a local until the digest call returns.
std::vector<std::string_view> views_of(const std::vector<Text>& texts) {
  std::vector<std::string_view> v;
  v.reserve(texts.size());
  for (const Text& t : texts) v.push_back(t.text);
  return v;
}

// The parameters both hash functions take after their first argument, in signature order
// (mode, grid_size, offset, max_sensors, terrain_hash, partial_cells, min_coverage), then the
// mask's emit_cell_tris, then mesh_cleaning and surfgrid_version.
struct LayoutArguments {
  // Filled by layout_arguments, with mode, max_sensors, mesh_cleaning and surfgrid_version already
  // checked by the kernel's checks.
  surfgrid::SurfgridParams params;
  // Owned here so the view from terrain_hash() has something to refer to; None from the host
  // leaves it empty.
  std::optional<Text> terrain;

  // Called inline in the digest calls, while this struct is still alive; an empty `terrain` gives
  // an empty optional, which the digests take as no terrain.
  std::optional<std::string_view> terrain_hash() const { return optional_text(terrain); }
};

// Every argument is converted first, in signature order; the kernel then judges the words and
// ranges, in the order its refusals are listed.
template <bool kWithCellTris, class A>
LayoutArguments layout_arguments(const A& args) {
  using SurfaceModeWord = Word<&surfgrid::parse_surface_mode>;
  using MeshCleaningWord = Word<&surfgrid::parse_mesh_cleaning>;
  // The raw word is kept here; its value() is taken only after every later argument is converted,
  // so a conversion error in a later argument is reported before a bad mode word.
  const auto mode = args.template get<SurfaceModeWord>("mode");
  const double grid_size = args.template get<double>("grid_size");
  const double offset = args.template get<double>("offset");
  const std::uint64_t max_sensors = args.template get<std::uint64_t>("max_sensors");
  LayoutArguments out;
  // Written straight into `out` at its signature position, between max_sensors and partial_cells,
  // so conversion errors keep signature order.
  out.terrain = args.template get<std::optional<Text>>("terrain_hash");
  const bool partial_cells = args.template get<bool>("partial_cells");
  const double min_coverage = args.template get<double>("min_coverage");
  // sensor_layout_hash has no emit_cell_tris parameter, so its params always carry true here.
  bool emit_cell_tris = true;
  // With kWithCellTris false, the name "emit_cell_tris" is never looked up, so a signature without
  // it is never asked for it.
  if constexpr (kWithCellTris) emit_cell_tris = args.template get<bool>("emit_cell_tris");
  const auto mesh_cleaning = args.template get<std::optional<MeshCleaningWord>>("mesh_cleaning");
  // None means the current build's version, substituted just below.
  const auto version = args.template get<std::optional<std::uint32_t>>("surfgrid_version");

  surfgrid::SurfgridParams& p = out.params;
  // Kernel judgement order: mode, then max_sensors, then mesh_cleaning, then surfgrid_version;
  // unwrap raises on the first refusal. grid_size, offset and min_coverage are copied as given,
  // with no check here.
  p.mode = mode.value();
  p.max_sensors = unwrap(surfgrid::check_max_sensors(max_sensors));
  // With mesh_cleaning None, the default in SurfgridParams stays.
  if (mesh_cleaning) p.mesh_cleaning = mesh_cleaning->value();
  // An explicit version and the default SURFGRID_VERSION both pass through check_surfgrid_version,
  // so even the build's own version goes through the check.
  p.surfgrid_version = unwrap(surfgrid::check_surfgrid_version(version.value_or(surfgrid::SURFGRID_VERSION)));
  p.grid_size = grid_size;
  p.offset = offset;
  p.min_coverage = min_coverage;
  p.partial_cells = partial_cells;
  p.emit_cell_tris = emit_cell_tris;
  return out;
}

using TerrainArgument = std::vector<std::tuple<std::vector<double>, std::vector<std::uint32_t>>>;

// One TerrainEntry per (coordinates, indices) tuple, in the caller's order; any ordering is left
// to merge_terrain_entries. Its refusals, such as the empty list, are raised by unwrap.
hash::TerrainMesh merge(const TerrainArgument& entries) {
  std::vector<hash::TerrainEntry> views;
  views.reserve(entries.size());
  for (const auto& [coordinates, indices] : entries) views.push_back({coordinates, indices});
  return unwrap(hash::merge_terrain_entries(views));
}

}  // namespace

// The kernel returns a raw digest, which hex_digest turns into text; the other entity digests here
// return text directly.
OM_FUNCTION(entity_hash_mesh, "(coordinates, indices)") {
  const auto coordinates = args.get<std::vector<double>>("coordinates");
  const auto indices = args.get<std::vector<std::uint32_t>>("indices");
  return to_str(hash::hex_digest(unwrap(hash::entity_mesh_digest(coordinates, indices))));
}

// Parsing and hashing run without the interpreter lock; the JSON is read before the group name
// is looked at, so bad JSON is reported even for an unknown group.
OM_FUNCTION(geometry_group_hash, "(group_name, group_json)") {
  // group_name is converted before group_json, so a wrong type for group_name is reported first.
  const Text group = args.get<Text>("group_name");
  const Text text = args.get<Text>("group_json");
  // The lambda captures `group` and `text` by reference; both outlive the locked-out section. The
  // optional result carries the core's "no hash" answer.
  auto hash = without_gil([&]() -> Result<std::optional<std::string>, std::string> {
    auto doc = json::parse_named("group_json", text.text);
    // The parse error leaves the lambda as the failure text, before the group is looked up.
    if (!doc) return fail(std::move(doc).error());
    auto h = geometry_group_hash_core(group.text, doc.value().root());
    // Only the core error's message text crosses back to the host.
    if (!h) return fail(h.error().message());
    return std::move(h).value();
  });
  // Thrown after the lock is held again, turning either failure into the module's refusal.
  if (!hash) throw KernelRefusal{std::move(hash).error()};
  // A success holding no hash comes back as None, not as an error.
  return hash.value() ? to_str(*hash.value()) : none();
}

// `tuples` arrives as one flat list of doubles, handed to the kernel unchanged.
OM_FUNCTION(entity_hash_instances, "(template, tuples, registry_version)") {
  const Text name = args.get<Text>("template");
  const auto values = args.get<std::vector<double>>("tuples");
  const Text version = args.get<Text>("registry_version");
  return to_str(unwrap(hash::entity_instances_digest(name.text, values, version.text)));
}

// `level` defaults to 'tile'; an unknown word is refused when value() parses it.
OM_FUNCTION(compose_hash, "(child_hashes, level='tile')") {
  const auto children = args.get<std::vector<Text>>("child_hashes");
  const hash::ComposeLevel level = args.get<Word<&hash::parse_compose_level>>("level").value();
  // The views borrow from `children`, which lives until the return.
  const auto views = views_of(children);
  return to_str(unwrap(hash::compose_hashes(views, level)));
}

// Spliced by string-literal concatenation into the mask and layout docs below, then undefined, so
// it is used nowhere else.
#define OM_SYNTHESIS_PARAMETERS_DOC                                                          \
  "Takes the same parameter values as the synthesis call whose output it names, with the\n"   \
  "same defaults. `terrain_hash` identifies the terrain the scene was draped onto (None for\n" \
  "no terrain); it changes the result, because terrain-aware synthesis culls sensors below\n"  \
  "the terrain. Any well-formed 64-character hash is accepted as the terrain term.\n"         \
  "A consumer caching these values stores `surfgrid_version()` alongside them."

constexpr const char* kMaskHashDoc =
    "The mask hash: names the synthesized mask as shipped, from the tile geometry hash, the\n"
    "terrain term and every synthesis parameter including `emit_cell_tris`.\n"
    "\n" OM_SYNTHESIS_PARAMETERS_DOC
    "\n\nRoll the terrain patches' `entity_hash_mesh` leaves up with `compose_hash` to obtain\n"
    "the terrain term.";

constexpr const char* kSensorLayoutHashDoc =
    "The sensor layout hash: names which sensors exist and in which order, so results of two\n"
    "runs with the same value align index for index.\n"
    "\n"
    "`entity_hashes` are the per-entity leaf hashes in synthesis walk order (entities ordered\n"
    "by (entity hash, uuid), not by the input map's insertion order): take them verbatim from\n"
    "the synthesis result's \"entity_hashes\" list; never rebuild, sort or replace them by an\n"
    "order-independent roll-up.\n"
    "\n" OM_SYNTHESIS_PARAMETERS_DOC
    "\n\nThe layout hash synthesis itself records uses the entity mesh hash of the single\n"
    "terrain mesh it culled against, which for the canonical merge is `merge_terrain_leaf`.";

#undef OM_SYNTHESIS_PARAMETERS_DOC

constexpr const char* kMergeTerrainDoc =
    "Pass the ground-geometry map's values as (coordinates, indices) tuples, in any order;\n"
    "never concatenate patches by hand. The merge is canonical: the same patches in any\n"
    "order give the same mesh, and `merge_terrain_leaf` is always `entity_hash_mesh` of what\n"
    "`merge_terrain_mesh` returns. An empty list is refused: a terrain-less scene is the\n"
    "absence of a terrain.";

OM_FUNCTION_DOC(mask_hash,
                "(geo_hash, mode, grid_size, offset, max_sensors, terrain_hash=None, "
                "partial_cells=True, min_coverage=0.05, emit_cell_tris=True, mesh_cleaning=None, "
                "surfgrid_version=None)",
                kMaskHashDoc) {
  // geo_hash is converted before the shared arguments, as the signature lists it first.
  const Text geo_hash = args.get<Text>("geo_hash");
  // true: this signature has emit_cell_tris, so the mask hash covers it.
  const LayoutArguments a = layout_arguments<true>(args);
  return to_str(unwrap(hash::mask_digest(geo_hash.text, a.terrain_hash(), a.params)));
}

// Widened to uint64 for to_int.
OM_FUNCTION_NOARGS(surfgrid_version) { return to_int(std::uint64_t{surfgrid::SURFGRID_VERSION}); }

OM_FUNCTION_DOC(sensor_layout_hash,
                "(entity_hashes, mode, grid_size, offset, max_sensors, terrain_hash=None, "
                "partial_cells=True, min_coverage=0.05, mesh_cleaning=None, surfgrid_version=None)",
                kSensorLayoutHashDoc) {
  const auto entity_hashes = args.get<std::vector<Text>>("entity_hashes");
  // false: emit_cell_tris is never read and stays true in the params.
  const LayoutArguments a = layout_arguments<false>(args);
  // The hashes are passed in the order given, with no sorting, since the layout hash depends on
  // their order.
  const auto views = views_of(entity_hashes);
  return to_str(unwrap(hash::sensor_layout_digest(views, a.terrain_hash(), a.params)));
}

OM_FUNCTION_DOC(merge_terrain_leaf, "(entries)", kMergeTerrainDoc) {
  // The temporary list from args.get lives for this whole statement, which covers the merge.
  hash::TerrainMesh merged = merge(args.get<TerrainArgument>("entries"));
  // The same digest and hex step as entity_hash_mesh, applied to the merged mesh, so it equals
  // entity_hash_mesh of what merge_terrain_mesh returns.
  return to_str(hash::hex_digest(unwrap(hash::entity_mesh_digest(merged.coordinates, merged.indices))));
}

OM_FUNCTION_DOC(merge_terrain_mesh, "(entries)", kMergeTerrainDoc) {
  const hash::TerrainMesh merged = merge(args.get<TerrainArgument>("entries"));
  // Coordinates become floats; indices are widened to uint64 for to_int.
  return tuple_of(to_list(merged.coordinates, [](double v) { return to_float(v); }),
                  to_list(merged.indices, [](std::uint32_t v) { return to_int(std::uint64_t{v}); }));
}

OM_FUNCTION(entity_hash_ground_layer, "(material, collection_json)") {
  const Text material = args.get<Text>("material");
  const Text collection = args.get<Text>("collection_json");
  // The argument name is passed along so a parse refusal can name "collection_json".
  const json::Document doc = parse_json_text_arg("collection_json", collection.text);
  return to_str(unwrap(hash::entity_ground_layer_digest(material.text, doc.root())));
}

OM_FUNCTION(ground_material_leaves, "(layers_json)") {
  const Text layers = args.get<Text>("layers_json");
  const json::Document doc = parse_json_text_arg("layers_json", layers.text);
  // Each leaf string becomes one host str, in the kernel's order.
  const auto leaves = unwrap(hash::ground_material_leaf_list(doc.root()));
  return to_list(leaves, [](const std::string& leaf) { return to_str(leaf); });
}

OM_FUNCTION(ground_materials_layer_hash, "(layers_json)") {
  const Text layers = args.get<Text>("layers_json");
  const json::Document doc = parse_json_text_arg("layers_json", layers.text);
  // Parses the same `layers_json` shape as ground_material_leaves, but returns one layer hash
  // instead of the leaf list.
  return to_str(unwrap(hash::ground_layer_hash(doc.root())));
}

}  // namespace om::py
