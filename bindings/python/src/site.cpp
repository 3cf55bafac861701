// The Site class: one area run's site, built once by its constructor (assignment, group
// documents, every tile's layers) and only read afterwards. The constructor releases the lock
// twice: around the assignment and around the group reading; nothing is kept on a refusal.

#include "site.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "site/site_assignment.h"
#include "site/site_groups.h"
#include "site/tile_membership.h"
#include "site_terrain.h"
#include "tiling/tiling_config.h"

namespace om::py {
namespace {

// The five group documents and the polygon, read after the assignment. Every group is read
// before a refusal is raised, and then the first refused one (in argument order) is reported.
struct SiteDocuments {
  // Slot i belongs to position i of the groups array the constructor builds. A slot stays empty
  // when that argument was None.
  std::array<std::optional<Document>, 5> groups;
  Document polygon;
};

SiteDocuments read_documents(std::array<PyObject*, 5> groups, PyObject* polygon) {
  SiteDocuments out;
  // These hold the first pending host error while the remaining groups are still converted. All
  // three stay null until some conversion fails.
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // None marks a group the run does not carry, so it is skipped without conversion.
    if (groups[i] == Py_None) continue;
    try {
      out.groups[i] = json_arg(groups[i]);
    } catch (const PyErrorSet&) {
      // A later failure is dropped, so the error kept is always the first one in argument order.
      if (type) {
        PyErr_Clear();
      } else {
        // PyErr_Fetch takes the error out of the interpreter. The next json_arg call therefore
        // starts with no error pending.
        PyErr_Fetch(&type, &value, &trace);
      }
    }
  }
  // Restoring makes the saved error the pending one again. PyErrorSet then signals that a host
  // error is already set.
  if (type) {
    PyErr_Restore(type, value, trace);
    throw PyErrorSet{};
  }
  // The polygon is read only after every group converted cleanly, and a failure here propagates
  // directly.
  out.polygon = json_arg(polygon);
  return out;
}

// The tile list: entry i is (rows[i], cols[i], tile_ids[i]).
std::vector<tiling::Tile> tile_list(const std::vector<std::uint64_t>& rows,
                                    const std::vector<std::uint64_t>& cols,
                                    std::vector<std::string>& tile_ids) {
  std::vector<tiling::Tile> tiles;
  // The function indexes cols and tile_ids by the rows index. It relies on check_tile_list_lengths
  // having confirmed that all three lengths match.
  tiles.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The ids are moved out of tile_ids, leaving those strings empty. The constructor does not
    // read tile_ids again.
    tiles.push_back({rows[i], cols[i], std::move(tile_ids[i])});
  }
  return tiles;
}

std::shared_ptr<site::SiteTerrainData> terrain_data(PyObject* terrain) {
  // A None terrain becomes a null shared pointer, which is passed on to read_site_groups.
  if (terrain == Py_None) return nullptr;
  return site_terrain_data(terrain);
}

}  // namespace

// Order of steps: every argument is converted with the lock held, lengths and packed coordinates
// are checked, the assignment runs unlocked, the documents are read locked, and the groups are
// read unlocked. Any throw leaves nothing built.
OM_CONSTRUCTOR(Site,
               "(building_ids, building_coordinates, building_offsets, context_ids, "
               "context_coordinates, context_offsets, rows, cols, tile_ids, inference_size_m, "
               "context_size_m, step_m, site_lon, site_lat, geometries, context_geometry, "
               "ground_geometry, vegetation, ground_materials, polygon, terrain_margin_m=None, "
               "terrain=None)") {
  auto building_ids = args.get<std::vector<std::string>>("building_ids");
  const Bytes building_coordinates = args.get<Bytes>("building_coordinates");
  const auto building_offsets = args.get<std::vector<std::uint32_t>>("building_offsets");
  auto context_ids = args.get<std::vector<std::string>>("context_ids");
  const Bytes context_coordinates = args.get<Bytes>("context_coordinates");
  const auto context_offsets = args.get<std::vector<std::uint32_t>>("context_offsets");
  const auto rows = args.get<std::vector<std::uint64_t>>("rows");
  const auto cols = args.get<std::vector<std::uint64_t>>("cols");
  auto tile_ids = args.get<std::vector<std::string>>("tile_ids");
  site::SiteAssignmentInput input;
  input.inference_size_m = args.get<double>("inference_size_m");
  input.context_size_m = args.get<double>("context_size_m");
  input.step_m = args.get<double>("step_m");
  input.site_lon = args.get<double>("site_lon");
  input.site_lat = args.get<double>("site_lat");
  // The group objects stay raw here. They are converted only once the assignment has succeeded, so
  // a refused assignment never parses their JSON.
  const std::array<PyObject*, 5> groups = {
      args.object("geometries"), args.object("context_geometry"), args.object("ground_geometry"),
      args.object("vegetation"), args.object("ground_materials")};
  PyObject* polygon = args.object("polygon");
  const auto terrain_margin_m = args.get<std::optional<double>>("terrain_margin_m");
  auto terrain = args.convert("terrain", terrain_data);

  // This check must come before tile_list, which would otherwise index past the end of a shorter
  // list.
  unwrap(site::check_tile_list_lengths(rows.size(), cols.size(), tile_ids.size()));
  // The ids are moved into the decoded groups, so building_ids and context_ids are empty
  // afterwards.
  input.buildings = unwrap(site::decode_packed_coordinates(
      site::kBuildingsGroup, std::move(building_ids), building_coordinates.span(), building_offsets));
  input.context_geometry = unwrap(site::decode_packed_coordinates(
      site::kContextGroup, std::move(context_ids), context_coordinates.span(), context_offsets));
  std::vector<tiling::Tile> tiles = tile_list(rows, cols, tile_ids);
  // The config reads the three metre sizes from input before input is moved into assign_site.
  const tiling::TilingConfig config = tiling::tiling_config_from_metres(
      input.inference_size_m, input.context_size_m, input.step_m, tiling::CellCounts::Unset);

  // tiles is passed by reference here because it is still needed. It is moved later into
  // read_site_groups.
  auto assigned = without_gil([&] { return site::assign_site(std::move(input), tiles); });
  site::SiteAssignment assignment = unwrap(std::move(assigned));

  // json_arg works on host objects, so this step runs with the lock held.
  const SiteDocuments documents = read_documents(groups, polygon);
  // The indexes follow the groups array: geometries, context_geometry, ground_geometry,
  // vegetation, ground_materials.
  const site::SiteDocumentTexts texts{
      optional_text(documents.groups[0]), optional_text(documents.groups[1]),
      optional_text(documents.groups[2]), optional_text(documents.groups[3]),
      optional_text(documents.groups[4])};
  auto state = without_gil([&] {
    return site::read_site_groups(std::move(assignment), std::move(tiles), config, texts,
                                  documents.polygon.text, terrain_margin_m, std::move(terrain));
  });
  return std::make_unique<SiteObject>(SiteObject{unwrap(std::move(state))});
}

OM_METHOD_DOC(Site, tile_count, "()", "The number of tiles the site was assigned over.") {
  // The kernel count is widened to uint64 for to_int.
  return to_int(static_cast<std::uint64_t>(self.state.assignment.tile_count()));
}

OM_METHOD_DOC(Site, all_tile_ids, "()",
              "Every tile's membership document, in tile order, as one compact JSON array.") {
  return to_str(site::all_tile_ids_document(self.state.assignment));
}

OM_METHOD_DOC(Site, tile_ids, "(tile)",
              "One tile's members, core, shrink band, demoted buildings, context and solids box\n"
              "as compact JSON.") {
  const auto tile = args.get<std::uint64_t>("tile");
  return to_str(unwrap(site::tile_ids_document(self.state.assignment, tile)));
}

OM_METHOD_DOC(Site, unowned, "()",
              "The ids of buildings some shrink band gave up and no tile's core took.") {
  return to_list(self.state.assignment.unowned, [](const std::string& id) { return to_str(id); });
}

OM_METHOD_DOC(Site, undecidable_context, "()",
              "The context_geometry ids without a usable bounding box, which every tile holds.") {
  const site::SiteAssignment& a = self.state.assignment;
  // undecidable holds indexes into context_geometry.ids, and each one is mapped back to its id
  // string.
  return to_list(a.undecidable, [&](std::uint64_t i) { return to_str(a.context_geometry.ids[i]); });
}

OM_METHOD_DOC(Site, tile_coords, "(tile)",
              "One tile's member coordinates in its own frame: (little-endian f64 x, y, z bytes,\n"
              "little-endian u32 offsets bytes, one more than the members).") {
  const auto tile = args.get<std::uint64_t>("tile");
  // The coordinates are computed without the lock and turned into bytes only after unwrap.
  auto coordinates =
      without_gil([&] { return site::tile_coordinates(self.state.assignment, tile); });
  site::TileCoordinates c = unwrap(std::move(coordinates));
  // Building values in its own statement fixes the order, so the coordinates bytes exist before
  // the offsets bytes. Argument evaluation order alone would not guarantee this.
  Ref values = pybytes_from_vec64(std::move(c.coordinates));
  return tuple_of(std::move(values), pybytes_from_vec32(std::move(c.offsets)));
}

// Thirteen method records: the six defined in this file, then seven declared extern in site.h and
// defined in other wrapper files.
OM_REGISTERED_CLASS_TYPE(
    Site,
    "One area site, read once, answering per tile range.\n"
    "\n"
    "Built from the same packed site as `SiteAssignment`, plus the five group\n"
    "documents (`str | bytes` JSON, `None` for a group the run does not carry),\n"
    "the source polygon and the terrain margin; `terrain=` a `SiteTerrain` read\n"
    "once, in place of the `ground_geometry` document. The tile list is ALWAYS the\n"
    "whole grid: the whole-site steps run here, once, and a range is then the\n"
    "whole answer cut at tile boundaries.",
    &method_Site_tile_count, &method_Site_all_tile_ids, &method_Site_tile_ids, &method_Site_unowned,
    &method_Site_undecidable_context, &method_Site_tile_coords, &method_Site_bodies,
    &method_Site_identity, &method_Site_artifacts, &method_Site_facade_archive,
    &method_Site_facade_batches, &method_Site_facade_frames, &method_Site_facade_scenes);

}  // namespace om::py
