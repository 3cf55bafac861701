// A facade job's sensor layout rebuilt on the host from the capture it was planned from
// (capture/surfaces_from_capture.h): the capture is read in place and everything up to the
// result's host objects runs with the interpreter lock released.

#include <cstdint>
#include <optional>
#include <utility>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "capture/surfaces_from_capture.h"
#include "functions.h"
#include "surfgrid.h"
#include "synthesis/synthesis_text.h"

namespace om::py {

// Reads every argument by the name in its signature, gathers the synthesis options, rebuilds the
// layout with the lock released, and turns the output into the same buffer dictionary that the
// terrain synthesis returns.
OM_FUNCTION_DOC(synthesize_surfaces_from_capture,
                "(capture, mode, grid_size, offset, max_sensors, *, partial_cells, min_coverage, "
                "emit_cell_tris=True, return_buffers=True, compact_cells=False, mesh_cleaning=None, "
                "surfgrid_version=None)",
                "Rebuild one accepted facade sensor layout from the final submitted batch.\n"
                "\n"
                "`capture` is borrowed immutable bytes. Parsing, terrain merge, synthesis,\n"
                "buffer conversion and drop run with the GIL released. The result has the\n"
                "same owned-buffer shape as `synthesize_surfaces_on_terrain`.") {
  const Bytes capture = args.get<Bytes>("capture");
  const Text mode = args.get<Text>("mode");
  const double grid_size = args.get<double>("grid_size");
  const double offset = args.get<double>("offset");
  const auto max_sensors = args.get<std::uint64_t>("max_sensors");
  const bool partial_cells = args.get<bool>("partial_cells");
  const double min_coverage = args.get<double>("min_coverage");
  const bool emit_cell_tris = args.get<bool>("emit_cell_tris");
  const bool return_buffers = args.get<bool>("return_buffers");
  const bool compact_cells = args.get<bool>("compact_cells");
  const auto mesh_cleaning = args.get<std::optional<Text>>("mesh_cleaning");
  const auto version = args.get<std::optional<std::uint32_t>>("surfgrid_version");
  // compact cells exist only in buffer output, so asking for compact_cells with
  // return_buffers=False is refused before any parsing, with the synthesis text for that case.
  if (compact_cells && !return_buffers) {
    throw KernelRefusal{synthesis::synthesis_text(synthesis::SynthesisText::CompactCells)};
  }

  // All options go into one CaptureSynthArgs that is moved into the call; mesh_cleaning stays
  // unset when None was given.
  capture::CaptureSynthArgs a;
  a.mode = mode.text;
  if (mesh_cleaning) a.mesh_cleaning = mesh_cleaning->text;
  a.grid_size = grid_size;
  a.offset = offset;
  a.max_sensors = max_sensors;
  a.min_coverage = min_coverage;
  a.partial_cells = partial_cells;
  a.emit_cell_tris = emit_cell_tris;
  // The 32-bit surfgrid_version argument is widened into the 64-bit optional that the call takes;
  // None leaves it empty.
  std::optional<std::uint64_t> requested;
  if (version) requested = *version;
  // The lambda captures by reference, which holds because without_gil runs it and returns its
  // result before these locals go out of scope.
  auto out = without_gil([&] {
    return capture::surfaces_from_capture(capture.view(), std::move(a), return_buffers, requested);
  });
  // Back under the lock, the owned output is moved into the dictionary builder together with
  // has_terrain and the compact_cells choice.
  capture::CaptureOutput made = unwrap(std::move(out));
  return surfgrid_buffers_dict(std::move(made.output), made.has_terrain, compact_cells);
}

}  // namespace om::py
