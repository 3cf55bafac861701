/*
 * Validates meshes and packs them for the wire, either one at a time or as a batch. pack_mesh runs
 * check_mesh, whose refusals are errors, and then check_representable, whose refusal becomes a
 * NotRepresentable result; only then does it encode the two text blobs. pack_mesh_spans checks the
 * limits, walks the spans so that each starts where the previous one ended, and checks every mesh.
 * It then requires full coverage and an output size within bounds, and rescales each span from
 * value counts to byte offsets. fill_packed_buffers then narrows every value into the two
 * RawBuffers.
 */
#include "wire/mesh_pack.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/message.h"
#include "wire/mesh_blobs.h"

namespace om::wire {
namespace {

// Source names given to MeshBatchError, so that each span, coverage or reservation error says
// which buffer it concerns.
constexpr std::string_view kCoordinate = "coordinate";
constexpr std::string_view kIndex = "index";
constexpr std::string_view kMeshSpan = "mesh-span";

// Past this a field times 4 would not fit 64 bits.
constexpr std::uint64_t kByteFieldBound = std::uint64_t{1} << 62;

// True when a + b wraps past 2^64, in which case sum holds the wrapped value and must not be used.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return __builtin_add_overflow(a, b, &sum);
}

}  // namespace

// Checks run in order and the first failure decides. Empty coordinates with empty indices pass,
// but any index into an empty coordinate list fails. A finite double beyond binary32 range passes
// here and is only caught by check_representable.
Status<WireError> check_mesh(std::span<const double> coordinates,
                             std::span<const std::uint32_t> indices) {
  if (coordinates.size() % 3 != 0) return fail(WireError::coordinates_length(coordinates.size()));
  if (indices.size() % 3 != 0) return fail(WireError::indices_length(indices.size()));
  for (const double v : coordinates) {
    if (!std::isfinite(v)) return fail(WireError::not_tile_local(v));
  }
  // Exact, because the length check above ensures whole triples: 9 coordinates give 3 vertices, so
  // index 3 is refused.
  const std::uint64_t vertices = coordinates.size() / 3;
  for (const std::uint32_t i : indices) {
    if (i >= vertices) return fail(WireError::index_out_of_range(i, vertices));
  }
  return Ok{};
}

// Assumes check_mesh has passed, and tests each coordinate after binary32 narrowing.
Status<WireError> check_representable(std::span<const double> coordinates,
                                      std::span<const std::uint32_t> indices) {
  for (const double v : coordinates) {
    if (!tile_local(v)) return fail(WireError::not_tile_local(v));
  }
  for (const std::uint32_t i : indices) {
    if (i >= kPortableIndexBound) return fail(WireError::index_beyond_i32(i));
  }
  return Ok{};
}

// Coordinates are encoded first, so a coordinate error takes precedence over an index error.
Result<MeshBlobs, WireError> pack_mesh_blobs(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices) {
  auto c = pack_coordinates_text(coordinates);
  if (!c) return fail(std::move(c).error());
  auto i = pack_indices_text(indices);
  if (!i) return fail(std::move(i).error());
  return MeshBlobs{std::move(c).value(), std::move(i).value()};
}

Result<PackedMesh, WireError> pack_mesh(std::span<const double> coordinates,
                                        std::span<const std::uint32_t> indices) {
  // Order matters: a structurally broken mesh is an error, while a valid mesh without a wire form
  // is an ordinary result that carries the error's message as its reason.
  if (auto valid = check_mesh(coordinates, indices); !valid) return fail(std::move(valid).error());
  if (auto wire = check_representable(coordinates, indices); !wire) {
    return PackedMesh{NotRepresentable{wire.error().message()}};
  }
  auto blobs = pack_mesh_blobs(coordinates, indices);
  if (!blobs) return fail(std::move(blobs).error());
  return PackedMesh{std::move(blobs).value()};
}

Status<std::string> preflight_mesh_batch(std::uint64_t coordinates, std::uint64_t indices,
                                         std::uint64_t spans, const MeshBatchLimits& limits) {
  // Checked in the fixed order coordinate, index, mesh. A count equal to its limit passes; with
  // max_indices 300, 301 indices gives "index count 301 exceeds the configured limit of 300".
  const struct {
    const char* what;
    std::uint64_t count, limit;
  } checks[] = {{"coordinate", coordinates, limits.max_coordinate_values},
                {"index", indices, limits.max_indices},
                {"mesh", spans, limits.max_meshes}};
  for (const auto& c : checks) {
    if (c.count > c.limit) {
      return fail(format_message("{0} count {1} exceeds the configured limit of {2}",
                                 {std::string_view(c.what), c.count, c.limit}));
    }
  }
  return Ok{};
}

Status<std::string> check_batch_byte_lengths(std::size_t coordinate_bytes, std::size_t index_bytes) {
  // Coordinates arrive as binary64 (8 bytes each) and indices as u32 (4 bytes each), so 20
  // coordinate bytes are refused.
  if (coordinate_bytes % 8 != 0) return fail(std::string("coordinate byte length must be a multiple of 8"));
  if (index_bytes % 4 != 0) return fail(std::string("index byte length must be a multiple of 4"));
  return Ok{};
}

Result<PackedMeshBatch, MeshBatchError> pack_mesh_spans(std::span<const double> coordinates,
                                                        std::span<const std::uint32_t> indices,
                                                        std::span<const PackSpan> spans,
                                                        const MeshBatchLimits& limits) {
  const std::uint64_t n_coordinates = coordinates.size();
  const std::uint64_t n_indices = indices.size();
  // Here the order is mesh count, then coordinates, then indices, all checked before any span is
  // read.
  if (spans.size() > limits.max_meshes) return fail(MeshBatchError::mesh_count(spans.size(), limits.max_meshes));
  if (n_coordinates > limits.max_coordinate_values) {
    return fail(MeshBatchError::source_count(kCoordinate, n_coordinates, limits.max_coordinate_values));
  }
  if (n_indices > limits.max_indices) {
    return fail(MeshBatchError::source_count(kIndex, n_indices, limits.max_indices));
  }

  // Where the next span must start in each source; starting at 0 makes the first span begin at 0.
  std::uint64_t expected_coordinate = 0, expected_index = 0;
  for (std::size_t m = 0; m < spans.size(); ++m) {
    const PackSpan& s = spans[m];
    std::uint64_t coordinate_end = 0, index_end = 0;
    // Overflow is tested before the bounds, so a wrapped end cannot pass them; for example, start
    // 2^64−1 with count 2 would wrap to 1.
    if (add_overflows(s.coordinate_start, s.coordinate_count, coordinate_end)) {
      return fail(MeshBatchError::span_overflow(m, kCoordinate));
    }
    if (add_overflows(s.index_start, s.index_count, index_end)) {
      return fail(MeshBatchError::span_overflow(m, kIndex));
    }
    // A gap or overlap fails here. If span 0 covers coordinates 0..9 and span 1 starts at 6, the
    // error is span_start(1, coordinate, 6, 9).
    if (s.coordinate_start != expected_coordinate) {
      return fail(MeshBatchError::span_start(m, kCoordinate, s.coordinate_start, expected_coordinate));
    }
    if (coordinate_end > n_coordinates) {
      return fail(MeshBatchError::span_end(m, kCoordinate, coordinate_end, n_coordinates));
    }
    if (s.index_start != expected_index) {
      return fail(MeshBatchError::span_start(m, kIndex, s.index_start, expected_index));
    }
    if (index_end > n_indices) return fail(MeshBatchError::span_end(m, kIndex, index_end, n_indices));
    // In range, because both ends were checked against the source lengths above.
    const auto mesh_coordinates = coordinates.subspan(s.coordinate_start, s.coordinate_count);
    const auto mesh_indices = indices.subspan(s.index_start, s.index_count);
    // Unlike pack_mesh, an unrepresentable mesh is an error here. Indices are local to their own
    // mesh, so the vertex bound is that mesh's own.
    if (auto valid = check_mesh(mesh_coordinates, mesh_indices); !valid) {
      return fail(MeshBatchError::mesh(m, valid.error()));
    }
    if (auto wire = check_representable(mesh_coordinates, mesh_indices); !wire) {
      return fail(MeshBatchError::mesh(m, wire.error()));
    }
    // Advanced only after the mesh has passed every check.
    expected_coordinate = coordinate_end;
    expected_index = index_end;
  }
  // The spans must reach the end of both sources. With no spans, any non-empty source fails here,
  // while empty sources pass.
  if (expected_coordinate != n_coordinates) {
    return fail(MeshBatchError::coverage(kCoordinate, expected_coordinate, n_coordinates));
  }
  if (expected_index != n_indices) return fail(MeshBatchError::coverage(kIndex, expected_index, n_indices));

  // Both counts are lengths of buffers in memory, so neither product overflows.
  const std::uint64_t output_bytes = 4 * n_coordinates + 4 * n_indices;
  // Every value becomes 4 bytes; for example, 9 coordinates and 3 indices give 48 bytes.
  if (output_bytes > limits.max_output_bytes) {
    return fail(MeshBatchError::output_too_large(output_bytes, limits.max_output_bytes));
  }

  // The reservation can throw, and both exceptions are turned into a reserve error sized at 32
  // bytes per span (four u64 fields).
  std::vector<PackSpan> out_spans;
  try {
    out_spans.reserve(spans.size());
  } catch (const std::bad_alloc&) {
    return fail(MeshBatchError::reserve(32 * std::uint64_t{spans.size()}, kMeshSpan));
  } catch (const std::length_error&) {
    return fail(MeshBatchError::reserve(32 * std::uint64_t{spans.size()}, kMeshSpan));
  }
  // 4 × 2^62 would wrap to 0, so each field must be below 2^62 before scaling. A span {9, 9, 3, 3}
  // becomes {36, 36, 12, 12}.
  for (const PackSpan& s : spans) {
    if (s.coordinate_start >= kByteFieldBound || s.coordinate_count >= kByteFieldBound ||
        s.index_start >= kByteFieldBound || s.index_count >= kByteFieldBound) {
      return fail(MeshBatchError::byte_count_overflow());
    }
    out_spans.push_back({4 * s.coordinate_start, 4 * s.coordinate_count, 4 * s.index_start,
                         4 * s.index_count});
  }
  return fill_packed_buffers(coordinates, indices, std::move(out_spans));
}

Result<PackedMeshBatch, MeshBatchError> fill_packed_buffers(std::span<const double> coordinates,
                                                            std::span<const std::uint32_t> indices,
                                                            std::vector<PackSpan> spans) {
  // No checks are made on the values here: callers must already have applied check_mesh and
  // check_representable.
  PackedMeshBatch batch;
  const std::uint64_t coordinate_bytes = 4 * std::uint64_t{coordinates.size()};
  const std::uint64_t index_bytes = 4 * std::uint64_t{indices.size()};
  // try_reserve reports failure by returning false. The index buffer is not attempted once the
  // coordinate buffer has failed.
  if (!batch.coordinate_bytes.try_reserve(coordinate_bytes)) {
    return fail(MeshBatchError::reserve(coordinate_bytes, kCoordinate));
  }
  if (!batch.index_bytes.try_reserve(index_bytes)) return fail(MeshBatchError::reserve(index_bytes, kIndex));
  write_f32_lanes(coordinates, batch.coordinate_bytes.data());
  // The size is set only after the lanes are written through data(), which relies on the
  // reservation above.
  batch.coordinate_bytes.set_size(coordinate_bytes);
  write_u32_lanes(indices, batch.index_bytes.data());
  batch.index_bytes.set_size(index_bytes);
  batch.spans = std::move(spans);
  return batch;
}

}  // namespace om::wire
