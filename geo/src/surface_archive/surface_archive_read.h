#pragma once
// One downloaded surface result archive (a one-entry ZIP or GZIP) read into columns: inflated
// once (a stored entry is checked and read in place), read, and the inflated bytes released
// before returning. The archive is borrowed for the call.

#include <cstdint>
#include <span>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "errors/surface_errors.h"
#include "surface_archive/surface_columns.h"

namespace om::surface_archive {

Result<SurfaceRead, SurfaceResultError> read_surface_archive(std::span<const std::uint8_t> archive,
                                                             const SurfaceReadLimits& limits);

// The same archive, read with every limit open, written back as one surface schema 2 frame; a
// valid result of another shape is refused ("the archive holds no surface result").
Result<RawBuffer, SurfaceResultError> encode_surface_archive(std::span<const std::uint8_t> archive);

// The decode dict's f64 columns, written little-endian into `out` (8 bytes a cell, any
// alignment) in blocks on the pool: the values as surface_values_to_f64 reads them, the cell
// areas widened exactly (NaN, unread, for a surface without a cell-area list).
void write_values_f64(const SurfaceValues& values, std::span<std::uint8_t> out);
void write_cell_area_f64(const SurfaceResultColumns& columns, std::span<std::uint8_t> out);

}  // namespace om::surface_archive
