// Wrappers of the geodata group: road normalisation and one tile's ground-material composition.
// Both read their documents as bytes in place (str copied once), release the interpreter lock
// from the parse to the end of the writing, and return bytes.

#include <array>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "catalog/index_manifest.h"
#include "functions.h"
#include "ground/compose.h"
#include "roads/roads_normalize.h"
#include "walk/walk_graph.h"

namespace om::py {

namespace {

Ref bytes_of(const std::string& out) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace

OM_FUNCTION_DOC(roads_normalize, "(fc)",
                "Road features reshaped into the one road form: id \"way/<@id>\", the geometry as\n"
                "it came, properties surface, highway, name and lanes; UTF-8 JSON bytes.") {
  const Document fc = args.get<Document>("fc");
  auto out = without_gil([&] { return roads::roads_normalize_text(fc.text); });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(ground_materials_compose, "(roads_fc, overture_fc, origin_lon, origin_lat, bbox)",
                "One tile's ground-material layers (asphalt, concrete, water, soil, vegetation):\n"
                "roads buffered in the frame at the area origin, map data clipped to bbox\n"
                "[min_lon, min_lat, max_lon, max_lat], soil and vegetation cut by water and\n"
                "motor roads; UTF-8 JSON bytes.") {
  PyObject* roads_object = args.object("roads_fc");
  PyObject* overture_object = args.object("overture_fc");
  const auto lon0 = args.get<double>("origin_lon");
  const auto lat0 = args.get<double>("origin_lat");
  const auto bbox = args.get<std::array<double, 4>>("bbox");
  const Document roads_doc = json_arg(roads_object);
  const Document overture_doc = json_arg(overture_object);
  auto out = without_gil([&] {
    return ground::ground_materials_compose(roads_doc.text, overture_doc.text, lon0, lat0, bbox);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(overture_select_files, "(manifest_json, west, south, east, north)",
                "The URLs of the map-data files whose box meets [west, south, east, north], in\n"
                "manifest order; an area across the antimeridian is refused.") {
  const auto west = args.get<double>("west");
  const auto south = args.get<double>("south");
  const auto east = args.get<double>("east");
  const auto north = args.get<double>("north");
  const Document manifest = args.get<Document>("manifest_json");
  auto urls = without_gil(
      [&] { return catalog::overture_select_files(manifest.text, west, south, east, north); });
  return to_list(unwrap(std::move(urls)), [](const std::string& url) { return to_str(url); });
}

OM_FUNCTION_DOC(walk_graph_build, "(segments, connectors, origin_lon, origin_lat, walk_speed_kph)",
                "The pedestrian graph of walkable segments between their connectors: nodes and\n"
                "timed edges in the local metre frame at the origin, with counts; UTF-8 JSON\n"
                "bytes.") {
  PyObject* segments_object = args.object("segments");
  PyObject* connectors_object = args.object("connectors");
  const auto lon0 = args.get<double>("origin_lon");
  const auto lat0 = args.get<double>("origin_lat");
  const auto speed = args.get<double>("walk_speed_kph");
  const Document segments = json_arg(segments_object);
  const Document connectors = json_arg(connectors_object);
  auto out = without_gil([&] {
    return walk::walk_graph_build(segments.text, connectors.text, lon0, lat0, speed);
  });
  return bytes_of(unwrap(std::move(out)));
}

}  // namespace om::py
