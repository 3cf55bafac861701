// Wrappers of the conversion utilities: text in, text out, so the boundary does no per-object
// conversion; all hold the interpreter lock.

#include "boundary/function.h"
#include "boundary/results.h"
#include "convert/mesh_shift.h"
#include "fgb_ranges/whole_file.h"
#include "functions.h"
#include "tessellate/bim_document.h"
#include "tessellate/tessellate_layers.h"

namespace om::py {

OM_FUNCTION_DOC(geojson_layers_to_dotbim, "(layers_json)",
                "JSON text of layers (layer id to FeatureCollection) to JSON text of flat meshes\n"
                "per layer, in one local metre frame; text in and out keeps the boundary free of\n"
                "per-object conversion.") {
  const Text layers = args.get<Text>("layers_json");
  // The whole layers text goes to the kernel in one piece, and the meshes come back as a single
  // str.
  return to_str(unwrap(tessellate::geojson_layers_to_dotbim(layers.text)));
}

OM_FUNCTION_DOC(wrap_mesh_to_bim_file, "(mesh_json, guid)",
                "One flat mesh to a complete dotbim document; the guid is the caller's, since the\n"
                "kernel generates none.") {
  const Text mesh = args.get<Text>("mesh_json");
  // guid is read as text and passed on as it is; no identifier is made here.
  const Text guid = args.get<Text>("guid");
  return to_str(unwrap(tessellate::wrap_mesh_to_bim_file(mesh.text, guid.text)));
}

OM_FUNCTION_DOC(translate_meshes,
                "(meshes_json, origin_x, origin_y, destination_x, destination_y)",
                "A JSON mesh list moved by (destination - origin) in x and y; each mesh written\n"
                "as {mesh_id, coordinates, indices}.") {
  const Text meshes = args.get<Text>("meshes_json");
  const double ox = args.get<double>("origin_x"), oy = args.get<double>("origin_y");
  const double dx = args.get<double>("destination_x"), dy = args.get<double>("destination_y");
  // The shift is destination minus origin, so origin (100, 50) and destination (0, 0) move every
  // mesh by (-100, -50).
  return to_str(unwrap(convert::translate_meshes(meshes.text, ox, oy, dx, dy)));
}

OM_FUNCTION_DOC(fgb_to_features, "(bytes, bbox=None)",
                "A whole FlatGeobuf file's features as the text of a JSON array: every feature,\n"
                "or those its packed R-tree selects for the box.") {
  const Bytes file = args.get<Bytes>("bytes");
  const auto bbox = args.get<std::optional<std::array<double, 4>>>("bbox");
  std::optional<fgb::Box> box;
  // Without bbox, box stays empty and every feature is decoded; with one, its four numbers are
  // copied in order into fgb::Box.
  if (bbox) box = fgb::Box{(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]};
  // file.span() views the host's bytes for the decode, which runs with the lock held.
  const std::string out = unwrap(fgb::decode_features_bbox(file.span(), box));
  return to_str(out);
}

}  // namespace om::py
