// Wrappers of sensor synthesis and the host objects of its output.

#include "surfgrid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "surfgrid/surfgrid_keys.h"
#include "synthesis/sensor_count.h"
#include "synthesis/synthesis_text.h"

namespace om::py {
namespace {

Ref float_triple(const std::array<double, 3>& t) {
  return to_list(t, [](double v) { return to_float(v); });
}

// kNoSensor cells become None, the rest ints; PyList_SetItem steals the item reference, hence
// release(), and each slot PyList_New leaves null is filled exactly once.
Ref cells_list(const std::vector<std::uint32_t>& cells) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(cells.size())));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint32_t c = cells[i];
    Ref item = c == synthesis::kNoSensor ? none() : to_int(std::uint64_t{c});
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

// 8 little-endian bytes a cell: the index zero-extended, 2^64 - 1 for none.
Ref cells_u64_le(const std::vector<std::uint32_t>& cells) {
  // Each value's bytes go out low byte first, so cell 258 writes 02 01 00 00 00 00 00 00 and a
  // kNoSensor cell writes eight 0xFF bytes.
  FreshBytes out = fresh_bytes(8 * cells.size());
  std::uint8_t* at = out.data.data();
  for (const std::uint32_t c : cells) {
    const std::uint64_t v = c == synthesis::kNoSensor ? ~std::uint64_t{0} : c;
    for (int k = 0; k < 8; ++k) *at++ = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return std::move(out.object);
}

// An absent buffer becomes None, a present one bytes of its floats.
Ref optional_vec32(std::optional<std::vector<float>>&& v) {
  return v ? pybytes_from_vec32(std::move(*v)) : none();
}

// Thrown when compact cells are asked for and the output cannot carry them: without
// return_buffers, or when synthesis answers with legacy JSON text.
void raise_compact_cells() {
  throw KernelRefusal{synthesis::synthesis_text(synthesis::SynthesisText::CompactCells)};
}

}  // namespace

// Frames are owned here; after each frame's dict is built the frame is replaced by an empty one,
// freeing its cells before the next frame is converted, so at most one frame's cells are held both
// here and in the host at a time.
std::vector<Ref> frames_to_py(std::vector<synthesis::SurfaceFrame> frames, bool compact_cells) {
  namespace keys = surfgrid::keys;
  std::vector<synthesis::SurfaceFrame> owned = std::move(frames);
  std::vector<Ref> out;
  out.reserve(owned.size());
  for (synthesis::SurfaceFrame& f : owned) {
    Ref d = new_dict();
    dict_set(d.get(), keys::kKey, to_str(f.key));
    dict_set(d.get(), keys::kOrigin, float_triple(f.origin));
    dict_set(d.get(), keys::kUAxis, float_triple(f.u_axis));
    dict_set(d.get(), keys::kVAxis, float_triple(f.v_axis));
    dict_set(d.get(), keys::kGridSize, to_float(f.grid_size));
    dict_set(d.get(), keys::kNu, to_int(std::uint64_t{f.nu}));
    dict_set(d.get(), keys::kNv, to_int(std::uint64_t{f.nv}));
    // Compact output is one bytes object under its own key; otherwise a list of ints and None.
    if (compact_cells) dict_set(d.get(), keys::kCellsU64Le, cells_u64_le(f.cells));
    else dict_set(d.get(), keys::kCells, cells_list(f.cells));
    f = synthesis::SurfaceFrame{};
    out.push_back(std::move(d));
  }
  return out;
}

Ref surfgrid_buffers_dict(synthesis::SurfgridOutput output, bool report_culled, bool compact_cells) {
  // Legacy text output returns the str as it is, never a dict; compact cells are refused for it.
  if (auto* json = std::get_if<synthesis::LegacyJson>(&output)) {
    if (compact_cells) raise_compact_cells();
    return to_str(json->text);
  }
  namespace keys = surfgrid::keys;
  // Every buffer is moved into the dict, leaving b hollow.
  synthesis::SynthesisBuffers b = std::move(std::get<synthesis::SynthesisBuffers>(output));
  Ref d = new_dict();
  dict_set(d.get(), keys::kPoints, pybytes_from_vec64(std::move(b.points)));
  dict_set(d.get(), keys::kNormals, pybytes_from_vec64(std::move(b.normals)));
  dict_set(d.get(), keys::kCellArea, optional_vec32(std::move(b.cell_area)));
  dict_set(d.get(), keys::kCellTris, optional_vec32(std::move(b.cell_tris)));
  // The offsets column has its own optional, set independently of the cell_tris buffer.
  dict_set(d.get(), keys::kCellTrisOffsets,
           b.cell_tris_offsets ? pybytes_from_vec32(std::move(*b.cell_tris_offsets)) : none());
  dict_set_frames(d.get(), frames_to_py(std::move(b.frames), compact_cells));
  // The same all-ones value that cells_u64_le writes for a cell without a sensor, so the host can
  // tell missing cells apart.
  if (compact_cells) dict_set(d.get(), keys::kCellsMissing, to_int(~std::uint64_t{0}));
  dict_set(d.get(), keys::kEntityHashes, to_list(b.entity_hashes, [](const std::string& h) { return to_str(h); }));
  dict_set(d.get(), keys::kSensorLayoutHash, to_str(b.sensor_layout_hash));
  dict_set(d.get(), keys::kWarnings, to_list(b.warnings, [](const std::string& w) { return to_str(w); }));
  // Only the terrain entry point asks for the culled count.
  if (report_culled) dict_set(d.get(), keys::kCulledBelowTerrain, to_int(b.culled_below_terrain));
  return d;
}

// Arguments are converted with the lock held, synthesis runs with it released, and the output
// becomes a str or dict with the lock held again.
OM_FUNCTION_DOC(synthesize_surfaces,
                "(geometries_json, mode, grid_size, offset, max_sensors, partial_cells=..., "
                "min_coverage=..., emit_cell_tris=..., return_buffers=False, compact_cells=False, "
                "mesh_cleaning=None, surfgrid_version=None)",
                "Facade and roof sensors of the building meshes in `geometries_json` ({uuid: mesh},\n"
                "tile-local metres), as the legacy JSON text or, with return_buffers, a dict of\n"
                "little-endian columns with the sensor layout hash. partial_cells, min_coverage and\n"
                "emit_cell_tris default to True, 0.05 and True. Entities are walked in (entity hash,\n"
                "uuid) order; a building above max_sensors has its grid doubled, at most six times.") {
  const Text geometries = args.get<Text>("geometries_json");
  const Text mode = args.get<Text>("mode");
  const double grid_size = args.get<double>("grid_size");
  const double offset = args.get<double>("offset");
  const auto max_sensors = args.get<std::uint64_t>("max_sensors");
  // Ellipsis marks an argument not given; the || and ?: short-circuit, so the converter runs only
  // on a given value.
  const bool partial_cells = args.object("partial_cells") == Py_Ellipsis || args.get<bool>("partial_cells");
  const double min_coverage =
      args.object("min_coverage") == Py_Ellipsis ? 0.05 : args.get<double>("min_coverage");
  const bool emit_cell_tris =
      args.object("emit_cell_tris") == Py_Ellipsis || args.get<bool>("emit_cell_tris");
  const bool return_buffers = args.get<bool>("return_buffers");
  const bool compact_cells = args.get<bool>("compact_cells");
  const auto mesh_cleaning = args.get<std::optional<Text>>("mesh_cleaning");
  const auto version = args.get<std::optional<std::uint32_t>>("surfgrid_version");
  // Refused before any synthesis runs.
  if (compact_cells && !return_buffers) raise_compact_cells();

  synthesis::SynthArgsInput in;
  in.geometries_json = geometries.text;
  in.mode = mode.text;
  in.grid_size = grid_size;
  in.offset = offset;
  in.max_sensors = max_sensors;
  in.partial_cells = partial_cells;
  in.min_coverage = min_coverage;
  in.emit_cell_tris = emit_cell_tris;
  // Optional settings are set only when given, else SynthArgsInput keeps its defaults.
  if (mesh_cleaning) in.mesh_cleaning = mesh_cleaning->text;
  if (version) in.surfgrid_version = *version;
  // return_buffers chooses the output form that surfgrid_buffers_dict later branches on.
  auto output = without_gil([&] { return synthesis::synthesize_surfaces_output(in, return_buffers); });
  return surfgrid_buffers_dict(unwrap(std::move(output)), false, compact_cells);
}

// Same inputs as synthesize_surfaces without max_sensors, emit_cell_tris and the version; the two
// terrain lists are converted separately and passed as spans only when given, and the result is a
// single int.
OM_FUNCTION_DOC(count_surfaces,
                "(geometries_json, mode, grid_size, offset, work_budget, terrain_coordinates=None, "
                "terrain_indices=None, partial_cells=..., min_coverage=..., mesh_cleaning=None)",
                "The number of facade and roof sensors synthesis would retain at the requested grid,\n"
                "without building any output and without coarsening (surfgrid-version 7). work_budget\n"
                "bounds the region grid cells the count walks, not the count. A terrain (flat x, y, z\n"
                "and triangle corner lists, given together) culls sensors below it. partial_cells and\n"
                "min_coverage default to True and 0.05.") {
  const Text geometries = args.get<Text>("geometries_json");
  const Text mode = args.get<Text>("mode");
  const double grid_size = args.get<double>("grid_size");
  const double offset = args.get<double>("offset");
  const auto work_budget = args.get<std::uint64_t>("work_budget");
  const auto coordinates = args.get<std::optional<std::vector<double>>>("terrain_coordinates");
  const auto indices = args.get<std::optional<std::vector<std::uint32_t>>>("terrain_indices");
  // Same Ellipsis defaults as synthesize_surfaces: True and 0.05.
  const bool partial_cells = args.object("partial_cells") == Py_Ellipsis || args.get<bool>("partial_cells");
  const double min_coverage =
      args.object("min_coverage") == Py_Ellipsis ? 0.05 : args.get<double>("min_coverage");
  const auto mesh_cleaning = args.get<std::optional<Text>>("mesh_cleaning");

  synthesis::SynthArgsInput in;
  in.geometries_json = geometries.text;
  in.mode = mode.text;
  in.grid_size = grid_size;
  in.offset = offset;
  in.partial_cells = partial_cells;
  in.min_coverage = min_coverage;
  if (mesh_cleaning) in.mesh_cleaning = mesh_cleaning->text;
  synthesis::CountTerrainInput terrain;
  // An absent list leaves its span at the CountTerrainInput default.
  if (coordinates) terrain.coordinates = std::span<const double>(*coordinates);
  if (indices) terrain.indices = std::span<const std::uint32_t>(*indices);
  auto count = without_gil([&] { return synthesis::count_surfaces(in, terrain, work_budget); });
  return to_int(unwrap(std::move(count)));
}

// The terrain lists are required here, and the culled count is reported because report_culled is
// passed as true.
OM_FUNCTION_DOC(synthesize_surfaces_on_terrain,
                "(geometries_json, mode, grid_size, offset, max_sensors, terrain_coordinates, "
                "terrain_indices, partial_cells=..., min_coverage=..., emit_cell_tris=..., "
                "return_buffers=False, compact_cells=False, mesh_cleaning=None, surfgrid_version=None)",
                "synthesize_surfaces on a terrain mesh (flat x, y, z and triangle corner lists in the\n"
                "same tile-local frame): sensors more than 0.1 m below the terrain are culled and\n"
                "counted in culled_below_terrain, which the text and the dict always carry; the terrain\n"
                "enters the sensor layout hash. An empty or malformed terrain is refused.") {
  const Text geometries = args.get<Text>("geometries_json");
  const Text mode = args.get<Text>("mode");
  const double grid_size = args.get<double>("grid_size");
  const double offset = args.get<double>("offset");
  const auto max_sensors = args.get<std::uint64_t>("max_sensors");
  const auto coordinates = args.get<std::vector<double>>("terrain_coordinates");
  const auto indices = args.get<std::vector<std::uint32_t>>("terrain_indices");
  const bool partial_cells = args.object("partial_cells") == Py_Ellipsis || args.get<bool>("partial_cells");
  const double min_coverage =
      args.object("min_coverage") == Py_Ellipsis ? 0.05 : args.get<double>("min_coverage");
  const bool emit_cell_tris =
      args.object("emit_cell_tris") == Py_Ellipsis || args.get<bool>("emit_cell_tris");
  const bool return_buffers = args.get<bool>("return_buffers");
  const bool compact_cells = args.get<bool>("compact_cells");
  const auto mesh_cleaning = args.get<std::optional<Text>>("mesh_cleaning");
  const auto version = args.get<std::optional<std::uint32_t>>("surfgrid_version");
  if (compact_cells && !return_buffers) raise_compact_cells();

  synthesis::SynthArgsInput in;
  in.geometries_json = geometries.text;
  in.mode = mode.text;
  in.grid_size = grid_size;
  in.offset = offset;
  in.max_sensors = max_sensors;
  in.partial_cells = partial_cells;
  in.min_coverage = min_coverage;
  in.emit_cell_tris = emit_cell_tris;
  if (mesh_cleaning) in.mesh_cleaning = mesh_cleaning->text;
  if (version) in.surfgrid_version = *version;
  // Built from the converted vectors, which live until the return, and passed to the lock-free
  // call.
  const surfgrid::TerrainEntry terrain{coordinates, indices};
  auto output = without_gil(
      [&] { return synthesis::synthesize_surfaces_on_terrain_output(in, terrain, return_buffers); });
  return surfgrid_buffers_dict(unwrap(std::move(output)), true, compact_cells);
}

}  // namespace om::py
