// Wrappers of the geodata groups: road and building normalisation, footprint extrusion, one
// tile's ground-material composition, the tiled and fused compositions, the map-data file pick
// and the walk graph. All read their documents as bytes in place (str copied once), release the
// interpreter lock from the parse to the end of the writing, and return bytes (the file pick: a
// list of URLs).

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "buildings/buildings_normalize.h"
#include "buildings/footprint_entries.h"
#include "catalog/index_manifest.h"
#include "functions.h"
#include "ground/compose.h"
#include "ground/ground_fused.h"
#include "ground/ground_tiles.h"
#include "ground_clean/ground_clean.h"
#include "roads/roads_normalize.h"
#include "walk/walk_graph.h"

namespace om::py {

namespace {

// Gives to_bytes a view of the string's storage as unsigned bytes. The cast changes only the
// element type, so the span length is out.size(), and an empty string yields an empty span.
Ref bytes_of(const std::string& out) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace

OM_FUNCTION_DOC(roads_normalize, "(fc)",
                "Road features reshaped into the one road form: id \"way/<@id>\", the geometry as\n"
                "it came, properties surface, highway, name and lanes; UTF-8 JSON bytes.") {
  // fc is the only argument, so it is converted directly with args.get<Document>. The lambda reads
  // fc.text by reference, and fc lives until this function returns, after without_gil has
  // finished.
  const Document fc = args.get<Document>("fc");
  auto out = without_gil([&] { return roads::roads_normalize_text(fc.text); });
  // unwrap returns the text itself, so bytes_of is reached only with a successful result.
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(ground_materials_compose, "(roads_fc, overture_fc, origin_lon, origin_lat, bbox)",
                "One tile's ground-material layers (asphalt, concrete, water, soil, vegetation):\n"
                "roads buffered in the frame at the area origin, map data clipped to bbox\n"
                "[min_lon, min_lat, max_lon, max_lat], soil and vegetation cut by water and\n"
                "motor roads; UTF-8 JSON bytes.") {
  // The documents are only fetched as raw objects here. json_arg converts them after the origin
  // and bbox, so a bad number or box is raised before either document is read.
  PyObject* roads_object = args.object("roads_fc");
  PyObject* overture_object = args.object("overture_fc");
  const auto lon0 = args.get<double>("origin_lon");
  const auto lat0 = args.get<double>("origin_lat");
  // bbox is read as exactly four doubles in the order [min_lon, min_lat, max_lon, max_lat] and is
  // passed to the composer unchanged.
  const auto bbox = args.get<std::array<double, 4>>("bbox");
  const Document roads_doc = json_arg(roads_object);
  const Document overture_doc = json_arg(overture_object);
  // All inputs are captured by reference. roads_doc and overture_doc hold the texts the composer
  // reads, and as locals of this function they outlive the unlocked call.
  auto out = without_gil([&] {
    return ground::ground_materials_compose(roads_doc.text, overture_doc.text, lon0, lat0, bbox);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(overture_select_files, "(manifest_json, west, south, east, north)",
                "The URLs of the map-data files whose box meets [west, south, east, north], in\n"
                "manifest order; an area across the antimeridian is refused.") {
  // The four bounds are converted before the manifest and passed through unchanged as the box
  // west, south, east, north.
  const auto west = args.get<double>("west");
  const auto south = args.get<double>("south");
  const auto east = args.get<double>("east");
  const auto north = args.get<double>("north");
  const Document manifest = args.get<Document>("manifest_json");
  auto urls = without_gil(
      [&] { return catalog::overture_select_files(manifest.text, west, south, east, north); });
  // Each URL becomes a Python str through to_list, one list item per URL in the order the kernel
  // returned them, so an empty selection gives an empty list.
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
  // walk_speed_kph is passed through unchanged, with no unit conversion in the wrapper.
  const auto speed = args.get<double>("walk_speed_kph");
  // As in the compositions, segments and connectors are converted only after the origin and the
  // speed.
  const Document segments = json_arg(segments_object);
  const Document connectors = json_arg(connectors_object);
  auto out = without_gil([&] {
    return walk::walk_graph_build(segments.text, connectors.text, lon0, lat0, speed);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(ground_materials_compose_tiles,
                "(roads_by_tile, overture_fc, origin_lon, origin_lat, tiles)",
                "The ground-material layers of every rectangle of `tiles` ([{id, bbox, chunk?}]):\n"
                "roads from the member of `roads_by_tile` named by the rectangle's chunk (else its\n"
                "id), map data whose envelopes meet the rectangle clipped to it; a JSON array with\n"
                "one entry per rectangle (null when it composed nothing), as UTF-8 JSON bytes.") {
  PyObject* roads_object = args.object("roads_by_tile");
  PyObject* overture_object = args.object("overture_fc");
  const auto lon0 = args.get<double>("origin_lon");
  const auto lat0 = args.get<double>("origin_lat");
  // tiles is fetched between the plain arguments, but like the other documents it is converted by
  // json_arg only after every plain argument.
  PyObject* tiles_object = args.object("tiles");
  const Document roads_doc = json_arg(roads_object);
  const Document overture_doc = json_arg(overture_object);
  const Document tiles_doc = json_arg(tiles_object);
  auto out = without_gil([&] {
    return ground::ground_materials_compose_tiles(roads_doc.text, overture_doc.text, lon0, lat0,
                                                  tiles_doc.text);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(ground_materials_compose_and_merge,
                "(roads_by_tile, overture_fc, origin_lon, origin_lat, tiles, latitude, longitude, "
                "distance, default_layer=None, z_step=None)",
                "ground_materials_compose_tiles, then merge_and_clean_tile_layers of its array, in\n"
                "one call and without the array: the same bytes, b\"{}\" when no rectangle\n"
                "composed a feature.") {
  PyObject* roads_object = args.object("roads_by_tile");
  PyObject* overture_object = args.object("overture_fc");
  const auto lon0 = args.get<double>("origin_lon");
  const auto lat0 = args.get<double>("origin_lat");
  PyObject* tiles_object = args.object("tiles");
  const double latitude = args.get<double>("latitude");
  const double longitude = args.get<double>("longitude");
  const double distance = args.get<double>("distance");
  const auto default_layer = args.get<std::optional<Text>>("default_layer");
  const auto z_step = args.get<std::optional<double>>("z_step");
  const Document roads_doc = json_arg(roads_object);
  const Document overture_doc = json_arg(overture_object);
  const Document tiles_doc = json_arg(tiles_object);
  // The clean options are built with the lock held, from plain values converted above. The
  // unlocked lambda therefore reads only a finished CleanOptions and no Python object.
  const ground::CleanOptions options =
      ground::clean_options(latitude, longitude, distance, optional_text(default_layer), z_step);
  auto out = without_gil([&] {
    // ground_tiles_entry runs the composition and the merge together, so the per-rectangle array
    // never becomes a Python object and only the merged text comes back.
    return ground::ground_tiles_entry(roads_doc.text, overture_doc.text, lon0, lat0,
                                      tiles_doc.text, options);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(buildings_normalize, "(fc, source)",
                "Building footprints normalised: polygonal features only, the geometry as it\n"
                "came, properties height (9.0 when none is given), min_height, num_floors and\n"
                "source_id; UTF-8 JSON bytes. `source` names the provider and must not be empty.") {
  PyObject* fc_object = args.object("fc");
  // source is converted to std::string before fc and handed to the normaliser as given.
  const std::string source = args.get<std::string>("source");
  const Document fc = json_arg(fc_object);
  auto out = without_gil([&] { return buildings::buildings_normalize_text(fc.text, source); });
  return bytes_of(unwrap(std::move(out)));
}

namespace {

// Both entries share the signature, so one body reads either's arguments.
template <class A>
Ref extrude_footprints(A& args, buildings::FootprintOutput output) {
  PyObject* fc_object = args.object("fc");
  // The template keyword is needed because A is a dependent type. Without it, the < after get
  // would be parsed as less-than.
  const auto lon0 = args.template get<double>("origin_lon");
  const auto lat0 = args.template get<double>("origin_lat");
  const auto height = args.template get<double>("default_height");
  const Document fc = json_arg(fc_object);
  // unwrap returns the text itself, so fresh_bytes below is reached only with a successful
  // extrusion.
  std::string text = unwrap(without_gil([&] {
    return buildings::extrude_footprints_text(fc.text, lon0, lat0, height, output);
  }));
  // Meshes run to hundreds of megabytes: copied without the lock into bytes on huge pages.
  FreshBytes bytes = fresh_bytes(text.size());
  without_gil([&] {
    // The empty-text guard matters because bytes.data.data() may be null for a zero-length object,
    // and memcpy with a null pointer is undefined even when the length is zero.
    if (!text.empty()) std::memcpy(bytes.data.data(), text.data(), text.size());
    // Swapping with an empty string releases the text's storage here, without the lock, instead of
    // when text goes out of scope after the lock is back. For a mesh of hundreds of megabytes,
    // this keeps that free off the locked path.
    std::string().swap(text);
  });
  // Moving bytes.object out passes its reference to the caller; the source text has already been
  // released.
  return std::move(bytes.object);
}

}  // namespace

OM_FUNCTION_DOC(extrude_footprints_with_attributes, "(fc, origin_lon, origin_lat, default_height)",
                "Footprints extruded into closed prisms in the local metre frame at the origin,\n"
                "with each building's attributes from the same walk: {\"meshes\": {id: {mesh_id,\n"
                "coordinates, indices}}, \"attributes\": {id: {height, min_height, num_floors,\n"
                "source_id}}} as UTF-8 JSON bytes.") {
  // Both extrusion entries share extrude_footprints and differ only in the FootprintOutput value,
  // which picks the output shape each docstring describes.
  return extrude_footprints(args, buildings::FootprintOutput::MeshesAndAttributes);
}

OM_FUNCTION_DOC(extrude_footprints_to_dotbim, "(fc, origin_lon, origin_lat, default_height)",
                "Footprints extruded into closed prisms in the local metre frame at the origin:\n"
                "{id: {mesh_id, coordinates, indices}} as UTF-8 JSON bytes.") {
  return extrude_footprints(args, buildings::FootprintOutput::Meshes);
}

}  // namespace om::py
