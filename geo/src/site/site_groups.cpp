/*
 * Turns the host's group texts into a finished site state. The geometries and context-geometry
 * groups are read against the assignment's packed id lists, the three layer documents are parsed
 * when present, and the polygon is parsed as any JSON value; everything is then handed to
 * assign_site_layers. Each step returns on its first refusal, so refusals come in the order of the
 * checks: the terrain conflict, geometries, context geometry, ground geometry, vegetation, ground
 * materials, then the polygon.
 */
#include "site/site_groups.h"

#include <utility>

#include "json/json_reader.h"
#include "site/group_document.h"
#include "site/site_layers.h"
#include "site/site_slim.h"

namespace om::site {

Result<SiteState, std::string> read_site_groups(SiteAssignment assignment,
                                                std::vector<tiling::Tile> tiles,
                                                const tiling::TilingConfig& config,
                                                const SiteDocumentTexts& documents,
                                                std::string_view polygon,
                                                std::optional<double> terrain_margin_m,
                                                std::shared_ptr<SiteTerrainData> terrain) {
  // Both are terrain sources, and assign_site_layers would take the handle and ignore the
  // document, so the pair is refused before any text is parsed.
  if (documents.ground_geometry && terrain) {
    return fail(std::string("ground_geometry: give the document or the terrain handle, not both"));
  }
  std::optional<SlimGroupRead> geometries;
  if (documents.geometries) {
    // A read can succeed yet carry a deferred refusal about the id list; assign_site_layers raises
    // it later, after its tile-count check.
    auto read = read_slim_group(assignment.buildings, SlimGroup::Geometries, *documents.geometries, "geometries");
    if (!read.ok()) return fail(std::move(read).error());
    geometries = std::move(read).value();
  }
  std::optional<SlimGroupRead> context;
  if (documents.context_geometry) {
    auto read = read_slim_group(assignment.context_geometry, SlimGroup::ContextGeometry,
                                *documents.context_geometry, "context_geometry");
    if (!read.ok()) return fail(std::move(read).error());
    context = std::move(read).value();
  }

  auto ground_geometry = parse_optional_group_document(documents.ground_geometry, "ground_geometry");
  if (!ground_geometry.ok()) return fail(std::move(ground_geometry).error());
  auto vegetation = parse_optional_group_document(documents.vegetation, "vegetation");
  if (!vegetation.ok()) return fail(std::move(vegetation).error());
  auto ground_materials = parse_optional_group_document(documents.ground_materials, "ground_materials");
  if (!ground_materials.ok()) return fail(std::move(ground_materials).error());

  // Any JSON value: the layer assignments judge the polygon themselves.
  auto polygon_document = json::parse(polygon);
  if (!polygon_document.ok()) return fail("polygon: " + polygon_document.error().message());

  // The layer documents are borrowed by pointer, so the parsed results and the polygon document
  // must outlive the call below; as locals of this function they do.
  const auto pointer = [](const std::optional<json::Document>& d) { return d ? &*d : nullptr; };
  const LayerDocuments layer_documents{pointer(ground_geometry.value()), pointer(vegetation.value()),
                                       pointer(ground_materials.value()), polygon_document.value().root()};
  return assign_site_layers(std::move(assignment), std::move(tiles), config, layer_documents, terrain_margin_m,
                            std::move(geometries), std::move(context), std::move(terrain));
}

}  // namespace om::site
