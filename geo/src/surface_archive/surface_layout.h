#pragma once
// The last step of the JSON route: the recorded surfaces, checked, become the column record.
// Per-cell columns are gathered from the shared buffers; when the surfaces tile a buffer in
// order (every document without a repeated id or `surfaces` member) the buffer itself becomes
// the column.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_header.h"
#include "surface_archive/surface_json_reader.h"

namespace om::surface_archive {

// One surface's part of a per-cell column: its numbers buffer[start, end) when present, else
// `cells` missing values.
struct ColumnSpan {
  bool present = false;
  std::size_t start = 0, end = 0;
  std::uint64_t cells = 0;
};

// The per-cell column of every span in order; the buffer is handed over when the spans tile it.
std::vector<double> gather_cell_column(std::vector<double>&& buffer, std::span<const ColumnSpan> spans);

// Inputs are consumed; every span and count was checked by the reader (a span outside its
// buffer is an internal fault).
SurfaceResultColumns lay_out_surface_columns(std::string root_json, std::vector<SurfaceEntry> entries,
                                             std::vector<SurfaceHeader> headers,
                                             SurfaceReadBuffers buffers);

}  // namespace om::surface_archive
