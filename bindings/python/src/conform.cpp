// Wrappers of ground cleaning and scene conforming. The three cleaning functions convert and
// copy what they need while they hold the interpreter lock and clean without it; conforming and
// its check hold the lock for the whole call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "conform/conform_drape.h"
#include "functions.h"
#include "ground_clean/ground_clean.h"

namespace om::py {
namespace {

// Converts the optional default layer with optional_text and forwards everything else unchanged,
// so all three cleaning wrappers build their options the same way and while the lock is held.
ground::CleanOptions clean_options(double latitude, double longitude, double distance,
                                   const std::optional<Text>& default_layer, std::optional<double> z_step) {
  return ground::clean_options(latitude, longitude, distance, optional_text(default_layer), z_step);
}

}  // namespace

// Reads its arguments and builds the options under the lock, cleans the layer text with the lock
// released, then makes the cleaned JSON a str once the lock is held again.
OM_FUNCTION_DOC(ground_clean_v3, "(layers_json, latitude, longitude, distance, default_layer=None, z_step=None)",
                "Ground-material layers ({name: FeatureCollection}, degrees) cut to the square of\n"
                "half side `distance` metres around (latitude, longitude), in precedence order, each\n"
                "one z_step (default 0.05) above the one before; the default layer (asphalt) gets\n"
                "the backdrop. Compact JSON text.") {
  const Document layers_json = args.get<Document>("layers_json");
  const double latitude = args.get<double>("latitude");
  const double longitude = args.get<double>("longitude");
  const double distance = args.get<double>("distance");
  const auto default_layer = args.get<std::optional<Text>>("default_layer");
  const auto z_step = args.get<std::optional<double>>("z_step");
  // The options are built before the release, so the lambda below only reads plain values that
  // were already converted.
  const ground::CleanOptions options = clean_options(latitude, longitude, distance, default_layer, z_step);
  // The lambda captures by reference; layers_json and options stay alive because without_gil
  // returns only after the lambda has run.
  auto cleaned = without_gil([&] { return ground::clean_layers_text(layers_json.text, options); });
  return to_str(unwrap(std::move(cleaned)));
}

OM_FUNCTION_DOC(ground_clean_v3_on_terrain,
                "(layers_json, latitude, longitude, distance, terrain_coordinates, terrain_indices, "
                "frame_origin_lon, frame_origin_lat, default_layer=None, z_step=None)",
                "ground_clean_v3 with every height measured from a terrain mesh in the local metres\n"
                "of the frame at (frame_origin_lon, frame_origin_lat); a mesh that does not build\n"
                "leaves the ground flat.") {
  const Document layers_json = args.get<Document>("layers_json");
  const double latitude = args.get<double>("latitude");
  const double longitude = args.get<double>("longitude");
  const double distance = args.get<double>("distance");
  // Both terrain lists are converted into vectors here, under the lock, so the cleaning below
  // reads its own copies and not host sequences.
  const auto coordinates = args.get<std::vector<double>>("terrain_coordinates");
  const auto indices = args.get<std::vector<std::uint32_t>>("terrain_indices");
  const double origin_lon = args.get<double>("frame_origin_lon");
  const double origin_lat = args.get<double>("frame_origin_lat");
  const auto default_layer = args.get<std::optional<Text>>("default_layer");
  const auto z_step = args.get<std::optional<double>>("z_step");
  const ground::CleanOptions options = clean_options(latitude, longitude, distance, default_layer, z_step);
  // origin_lon and origin_lat travel with the mesh because they fix the frame whose local metres
  // the terrain coordinates are given in.
  auto cleaned = without_gil([&] {
    return ground::clean_layers_on_terrain_text(layers_json.text, options, coordinates, indices, origin_lon,
                                                origin_lat);
  });
  return to_str(unwrap(std::move(cleaned)));
}

OM_FUNCTION_DOC(merge_and_clean_tile_layers,
                "(tile_layers_json, latitude, longitude, distance, default_layer=None, z_step=None)",
                "The per-tile layer documents of an area run (a JSON array, null for a failed tile)\n"
                "merged and cleaned as ground_clean_v3 does, as bytes; b\"{}\" when the merge names\n"
                "no layer.") {
  // The whole array of per-tile documents, including null entries, is handed over as one text;
  // merging and cleaning both happen in the single call without the lock.
  const Document tiles = args.get<Document>("tile_layers_json");
  const double latitude = args.get<double>("latitude");
  const double longitude = args.get<double>("longitude");
  const double distance = args.get<double>("distance");
  const auto default_layer = args.get<std::optional<Text>>("default_layer");
  const auto z_step = args.get<std::optional<double>>("z_step");
  const ground::CleanOptions options = clean_options(latitude, longitude, distance, default_layer, z_step);
  auto cleaned = without_gil([&] { return ground::merge_and_clean_text(tiles.text, options); });
  // Unlike ground_clean_v3, the result is returned as bytes: the string's characters are viewed as
  // unsigned bytes and copied by to_bytes, which uses a huge-page-advised block once the size
  // reaches kHugePageAdviceBytes.
  const std::string out = unwrap(std::move(cleaned));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

// Holds the lock for the whole call. skirt_depth_m and epsilon_m default to `...` so that an
// omitted argument can be told apart from an explicit value.
OM_FUNCTION_DOC(conform_scene,
                "(solids_json, sensor_points, terrain_coordinates, terrain_indices, mode='auto', "
                "skirt_depth_m=..., epsilon_m=..., edge_rule='clamp')",
                "Solids ({id: mesh}, tile-local metres) seated a skirt depth (default 0.5) below the\n"
                "terrain under them and sensor points draped onto it, within epsilon_m (default 1.0)\n"
                "left in place under mode 'auto'. Compact JSON {solids, sensor_points, report}.") {
  const Text solids = args.get<Text>("solids_json");
  const auto points = args.get<std::vector<std::array<double, 3>>>("sensor_points");
  const auto coordinates = args.get<std::vector<double>>("terrain_coordinates");
  const auto indices = args.get<std::vector<std::uint32_t>>("terrain_indices");
  const Text mode = args.get<Text>("mode");
  // SceneArgs is filled from the solids text and the three converted vectors; the two optional
  // fields are set after it.
  conform::SceneArgs scene{solids.text, points, coordinates, indices};
  // Ellipsis means the caller gave no value, so the field keeps what SceneArgs was built with; for
  // example, a call without epsilon_m leaves scene.epsilon_m untouched.
  if (args.object("skirt_depth_m") != Py_Ellipsis) scene.skirt_depth_m = args.get<double>("skirt_depth_m");
  if (args.object("epsilon_m") != Py_Ellipsis) scene.epsilon_m = args.get<double>("epsilon_m");
  // edge_rule is read after the scene is built and, like mode, is passed as text for conform_scene
  // to interpret.
  const Text edge_rule = args.get<Text>("edge_rule");
  return to_str(unwrap(conform::conform_scene(scene, mode.text, edge_rule.text)));
}

// Uses the same argument handling as conform_scene, minus mode and edge_rule, and reports the
// misplaced items without changing the scene.
OM_FUNCTION_DOC(validate_scene_alignment,
                "(solids_json, sensor_points, terrain_coordinates, terrain_indices, skirt_depth_m=..., "
                "epsilon_m=...)",
                "The solids and sensor points of a scene that lie outside the band conform_scene\n"
                "seats them in, as a JSON list of {index, kind, base_z, terrain_z, residual_m};\n"
                "empty when the scene is aligned. Changes nothing.") {
  const Text solids = args.get<Text>("solids_json");
  const auto points = args.get<std::vector<std::array<double, 3>>>("sensor_points");
  const auto coordinates = args.get<std::vector<double>>("terrain_coordinates");
  const auto indices = args.get<std::vector<std::uint32_t>>("terrain_indices");
  conform::SceneArgs scene{solids.text, points, coordinates, indices};
  if (args.object("skirt_depth_m") != Py_Ellipsis) scene.skirt_depth_m = args.get<double>("skirt_depth_m");
  if (args.object("epsilon_m") != Py_Ellipsis) scene.epsilon_m = args.get<double>("epsilon_m");
  // An aligned scene yields an empty JSON list, not None.
  return to_str(unwrap(conform::validate_scene_alignment(scene)));
}

}  // namespace om::py
