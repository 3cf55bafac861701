// Wrappers of the city overlay gate. They take their documents as str only and hold the
// interpreter lock throughout: a registry or an outline is small and the tests are quick.

#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "catalog/city_outline.h"
#include "catalog/overlay_registry.h"
#include "functions.h"

namespace om::py {

// Each overlay wrapper reads its arguments by the names in its signature, passes them to the
// matching catalog function in the same order, and converts the unwrapped result: text becomes a
// str, and a truth value becomes the shared True or False.
OM_FUNCTION_DOC(overlay_bbox_candidates, "(sources_json, west, south, east, north)",
                "The registry's cities whose box meets [west, south, east, north], as a JSON\n"
                "array of candidate records in registry order.") {
  const Text sources = args.get<Text>("sources_json");
  const auto west = args.get<double>("west");
  const auto south = args.get<double>("south");
  const auto east = args.get<double>("east");
  const auto north = args.get<double>("north");
  // The box bounds are passed exactly as given, in west, south, east, north order, with no
  // reordering or checking here.
  auto out = catalog::overlay_bbox_candidates(sources.text, west, south, east, north);
  return to_str(unwrap(std::move(out)));
}

// Longitude comes before latitude, as x comes before y in GeoJSON coordinates.
OM_FUNCTION_DOC(overlay_point_in_polygon, "(polygon_geojson, lon, lat)",
                "Whether the point lies strictly inside the city outline (a point on a ring is\n"
                "outside).") {
  const Text outline = args.get<Text>("polygon_geojson");
  const auto lon = args.get<double>("lon");
  const auto lat = args.get<double>("lat");
  return to_bool(unwrap(catalog::overlay_point_in_polygon(outline.text, lon, lat)));
}

// The box is closed, so a box that only touches the outline along an edge counts as intersecting,
// unlike the strict point test above.
OM_FUNCTION_DOC(overlay_aoi_intersects_polygon, "(polygon_geojson, west, south, east, north)",
                "Whether the closed box [west, east] x [south, north] shares a point with the\n"
                "city outline.") {
  const Text outline = args.get<Text>("polygon_geojson");
  const auto west = args.get<double>("west");
  const auto south = args.get<double>("south");
  const auto east = args.get<double>("east");
  const auto north = args.get<double>("north");
  return to_bool(
      unwrap(catalog::overlay_aoi_intersects_polygon(outline.text, west, south, east, north)));
}

}  // namespace om::py
