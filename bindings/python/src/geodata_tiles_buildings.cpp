// Wrappers of the tiled building operations (geodata tiles group): an area's footprints
// normalised once and extruded per rectangle. The documents are read as bytes in place (str
// copied once); everything from the parse to the placing of the text runs without the
// interpreter lock, and the rectangles' texts go straight into the returned bytes object.

#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "buildings/assign_extrude.h"
#include "functions.h"

namespace om::py {

namespace {

// Both operations share the signature, so one body reads either's arguments.
template <class A>
Ref assign_and_extrude(A& args, buildings::FootprintOutput output) {
  PyObject* fc_object = args.object("fc");
  const std::string source = args.template get<std::string>("source");
  PyObject* tiles_object = args.object("tiles");
  const auto height = args.template get<double>("default_height");
  const Document fc = json_arg(fc_object);
  const Document tiles = json_arg(tiles_object);
  buildings::TiledText text = unwrap(without_gil([&] {
    return buildings::assign_and_extrude_text(fc.text, tiles.text, source, height, output);
  }));
  FreshBytes bytes = fresh_bytes(text.size);
  without_gil([&] { text.place_into(bytes.data); });
  return std::move(bytes.object);
}

}  // namespace

OM_FUNCTION_DOC(buildings_assign_and_extrude, "(fc, source, tiles, default_height)",
                "An area's footprints normalised once, handed to every rectangle of `tiles` their\n"
                "extent meets and extruded per rectangle in the local metre frame at its\n"
                "south-west corner: {tile id: {building id: {mesh_id, coordinates, indices}}} as\n"
                "UTF-8 JSON bytes.") {
  return assign_and_extrude(args, buildings::FootprintOutput::Meshes);
}

OM_FUNCTION_DOC(buildings_assign_and_extrude_with_attributes,
                "(fc, source, tiles, default_height)",
                "As buildings_assign_and_extrude, each rectangle's value being {\"meshes\": ...,\n"
                "\"attributes\": {building id: {height, min_height, num_floors, source_id}}}.") {
  return assign_and_extrude(args, buildings::FootprintOutput::MeshesAndAttributes);
}

}  // namespace om::py
