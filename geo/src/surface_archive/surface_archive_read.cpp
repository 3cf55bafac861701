/*
 * Reads one archive into the surface column record by inflating it once and passing the inflated
 * document to read_surface_result, and re-encodes that record as a schema 2 frame. The two f64
 * writers fill caller-sized byte spans for the decode dict. write_in_blocks splits the cells into
 * 65536-cell blocks, which run on the pool when there is more than one. Each block fills a stack
 * chunk of at most 1024 doubles through a per-dtype lambda and then copies it out.
 * write_cell_area_f64 walks value_offsets to find the surface that owns each run of cells.
 */
#include "surface_archive/surface_archive_read.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/half_float.h"
#include "core/parallel.h"
#include "result_archive/result_archive.h"
#include "surface_archive/surface_messages.h"
#include "surface_archive/surface_result.h"
#include "surface_archive/surface_schema2.h"

namespace om::surface_archive {

Result<SurfaceRead, SurfaceResultError> read_surface_archive(std::span<const std::uint8_t> archive,
                                                             const SurfaceReadLimits& limits) {
  // StoredEntry::Borrow lets a stored entry be read in place, so `document` may view the archive's
  // own bytes instead of holding a copy.
  auto content = inflate_result_archive(archive, {}, StoredEntry::Borrow);
  if (!content) return fail(SurfaceResultError::archive_failed(content.error().message()));
  ArchiveContent document = std::move(content).value();
  auto read = read_surface_result(document.span(), limits);
  // The returned columns own their strings and vectors, so the inflated bytes are dropped here,
  // before the result leaves the call.
  document = ArchiveContent{};
  return read;
}

Result<RawBuffer, SurfaceResultError> encode_surface_archive(std::span<const std::uint8_t> archive) {
  // Default limits are all at their type maximums, so nothing in the archive is refused for size.
  auto read = read_surface_archive(archive, SurfaceReadLimits{});
  if (!read) return fail(std::move(read).error());
  // A NotSurface read is a valid document of another shape; only this function turns it into the
  // NoSurfaceResult error.
  const auto* columns = std::get_if<SurfaceResultColumns>(&read.value());
  if (columns == nullptr) {
    return fail(SurfaceResultError::message_of(surface_message(SurfaceMessage::NoSurfaceResult, {})));
  }
  return encode_surface_schema2(*columns);
}

namespace {

// The doubles are memcpy'd byte for byte, so the output is little-endian only because the host is.
static_assert(std::endian::native == std::endian::little, "columns are written little-endian");

constexpr std::size_t kBlockCells = std::size_t{1} << 16;
// 65536 is 64 chunks of 1024, so a chunk never crosses a block, and each worker holds only an 8
// KiB double chunk on its stack.
constexpr std::size_t kChunkCells = 1024;

// Calls fill(first, count, chunk) for chunks of at most kChunkCells cells and copies each
// chunk into out; blocks of kBlockCells run on the pool.
template <class Fill>
void write_in_blocks(std::size_t cells, std::span<std::uint8_t> out, const Fill& fill) {
  // Ceiling division: 200000 cells give (200000 + 65535) / 65536 = 4 blocks, the last holding
  // 200000 - 196608 = 3392 cells.
  const std::size_t blocks = (cells + kBlockCells - 1) / kBlockCells;
  parallel_for(blocks > 1 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, blocks,
               [&](std::size_t b) {
                 double chunk[kChunkCells];
                 const std::size_t end = std::min(cells, (b + 1) * kBlockCells);
                 for (std::size_t i = b * kBlockCells; i < end; i += kChunkCells) {
                   // k is 1024 except at a block's end: the 3392-cell block runs three chunks of
                   // 1024 and one of 320.
                   const std::size_t k = std::min(kChunkCells, end - i);
                   fill(i, k, chunk);
                   // Cell i starts at byte 8 * i of `out`; memcpy needs no alignment there.
                   std::memcpy(out.data() + 8 * i, chunk, 8 * k);
                 }
               });
}

}  // namespace

// The dtype is chosen once, outside the chunks, so each chunk runs one tight loop; any variant
// other than f16, f32 or f64 reads each cell through surface_values_at.
void write_values_f64(const SurfaceValues& values, std::span<std::uint8_t> out) {
  const std::size_t cells = surface_values_count(values);
  if (const auto* f16 = std::get_if<F16Values>(&values)) {
    write_in_blocks(cells, out, [&](std::size_t first, std::size_t k, double* chunk) {
      float wide[kChunkCells];
      // f16 is widened to f32 in bulk, then to double; both widenings are exact.
      widen_f16(f16->values.data() + first, wide, k);
      for (std::size_t j = 0; j < k; ++j) chunk[j] = static_cast<double>(wide[j]);
    });
  } else if (const auto* f32 = std::get_if<F32Values>(&values)) {
    write_in_blocks(cells, out, [&](std::size_t first, std::size_t k, double* chunk) {
      for (std::size_t j = 0; j < k; ++j) chunk[j] = static_cast<double>(f32->values[first + j]);
    });
  } else if (const auto* f64 = std::get_if<F64Values>(&values)) {
    write_in_blocks(cells, out, [&](std::size_t first, std::size_t k, double* chunk) {
      // f64 cells are copied with no conversion.
      std::memcpy(chunk, f64->values.data() + first, 8 * k);
    });
  } else {
    write_in_blocks(cells, out, [&](std::size_t first, std::size_t k, double* chunk) {
      for (std::size_t j = 0; j < k; ++j) chunk[j] = surface_values_at(values, first + j);
    });
  }
}

// The cell count is cell_area's length, so an empty cell_area writes no bytes at all.
void write_cell_area_f64(const SurfaceResultColumns& columns, std::span<std::uint8_t> out) {
  // Cells of a surface without a cell-area list hold no area on either route: written as NaN
  // without reading the column.
  const std::span<const float> areas = columns.cell_area;
  const std::vector<std::uint32_t>& offsets = columns.value_offsets;
  const std::vector<std::uint8_t>& states = columns.cell_area_state;
  const double missing = std::bit_cast<double>(kMissingF64Bits);
  // Each chunk finds its first surface by binary search: with offsets {0, 3, 3, 7} and first = 3,
  // upper_bound lands on 7 (index 3), so s = 2, past the empty surface 1.
  write_in_blocks(areas.size(), out, [&](std::size_t first, std::size_t k, double* chunk) {
    // The surface holding `first`, then walk forward.
    std::size_t s = static_cast<std::size_t>(
        std::upper_bound(offsets.begin(), offsets.end(), static_cast<std::uint32_t>(first)) -
        offsets.begin()) - 1;
    // Each pass writes one run of cells inside a single surface; the inner while moves s past
    // every surface that ends at or before the current cell, empty ones included.
    for (std::size_t j = 0; j < k;) {
      while (s + 1 < offsets.size() && offsets[s + 1] <= first + j) ++s;
      // A run stops at the chunk's end or the surface's last cell: from cell 3 with k = 4 in that
      // example, run = min(4, 7 - 3) = 4.
      const std::size_t run = std::min<std::size_t>(k - j, offsets[s + 1] - (first + j));
      // Only a kMemberList surface reads its areas; absent and null states write the missing value
      // without touching the column.
      if (states[s] == kMemberList) {
        for (std::size_t r = 0; r < run; ++r) chunk[j + r] = static_cast<double>(areas[first + j + r]);
      } else {
        std::fill(chunk + j, chunk + j + run, missing);
      }
      j += run;
    }
  });
}

}  // namespace om::surface_archive
