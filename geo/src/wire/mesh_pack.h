#pragma once
// Packing meshes for the wire: one mesh as a pair of RAW blobs, or a batch of meshes as two packed
// binary buffers and a span table, under caller-given limits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "wire/mesh_batch_error.h"
#include "errors/wire_error.h"

namespace om::wire {

// A mesh's structural checks, in order: the coordinate count and the index count are multiples of
// 3, every coordinate is finite as a 64-bit value, every index is below the vertex count.
Status<WireError> check_mesh(std::span<const double> coordinates,
                             std::span<const std::uint32_t> indices);
// Whether a valid mesh has a wire form: every coordinate tile-local after narrowing, then every
// index below 2^31. The error names the first value that has none.
Status<WireError> check_representable(std::span<const double> coordinates,
                                      std::span<const std::uint32_t> indices);

struct MeshBlobs {
  std::string coordinates_bin;
  std::string indices_bin;
};

// The two RAW blobs of a mesh; the first packing error is returned.
Result<MeshBlobs, WireError> pack_mesh_blobs(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices);

// A valid mesh without a wire form: the text of the first value that has none.
struct NotRepresentable {
  std::string reason;
};
using PackedMesh = std::variant<MeshBlobs, NotRepresentable>;

// The host's dict of a packed mesh: the two blobs, or the one reason.
namespace packed_mesh_keys {
inline constexpr std::string_view kCoordinatesBin = "coordinates_bin";
inline constexpr std::string_view kIndicesBin = "indices_bin";
inline constexpr std::string_view kNotRepresentable = "not_representable";
}  // namespace packed_mesh_keys

// Checks a mesh (check_mesh refusals are errors) and packs it, or says why the valid mesh cannot
// be represented on the wire.
Result<PackedMesh, WireError> pack_mesh(std::span<const double> coordinates,
                                        std::span<const std::uint32_t> indices);

// One mesh of a batch. In the input the fields count values (f64 coordinates, indices); in the
// output they are byte offsets and lengths in the packed buffers. Indices are local to their own
// mesh and are copied unchanged.
struct PackSpan {
  std::uint64_t coordinate_start = 0;
  std::uint64_t coordinate_count = 0;
  std::uint64_t index_start = 0;
  std::uint64_t index_count = 0;
  friend bool operator==(const PackSpan&, const PackSpan&) = default;
};

struct MeshBatchLimits {
  std::uint64_t max_meshes = 0;
  std::uint64_t max_coordinate_values = 0;
  std::uint64_t max_indices = 0;
  std::uint64_t max_output_bytes = 0;  // both packed buffers together
};

struct PackedMeshBatch {
  RawBuffer coordinate_bytes;  // every source coordinate as binary32 LE, in source order
  RawBuffer index_bytes;       // every source index as a 32-bit LE lane, in source order
  std::vector<PackSpan> spans;  // in bytes
};

// The host's dict of a packed batch, in this order.
namespace packed_batch_keys {
inline constexpr std::string_view kCoordinateBytes = "coordinate_bytes";
inline constexpr std::string_view kIndexBytes = "index_bytes";
inline constexpr std::string_view kSpans = "spans";
}  // namespace packed_batch_keys

// A batch refused by its lengths alone, before a single element is read: the first of the
// coordinate, index and mesh counts above its limit, as "{what} count {n} exceeds the configured
// limit of {m}".
Status<std::string> preflight_mesh_batch(std::uint64_t coordinates, std::uint64_t indices,
                                         std::uint64_t spans, const MeshBatchLimits& limits);

// The byte buffers of a batch (binary64 coordinates, u32 indices) hold whole values.
Status<std::string> check_batch_byte_lengths(std::size_t coordinate_bytes, std::size_t index_bytes);

// Validates a batch whose spans tile both sources exactly (from 0, no gap, no overlap), every mesh
// completely before the next span, and packs it. The first failing check decides the error.
Result<PackedMeshBatch, MeshBatchError> pack_mesh_spans(std::span<const double> coordinates,
                                                        std::span<const std::uint32_t> indices,
                                                        std::span<const PackSpan> spans,
                                                        const MeshBatchLimits& limits);

// Writes the packed buffers of a validated batch; a failed reservation is a Reserve error.
Result<PackedMeshBatch, MeshBatchError> fill_packed_buffers(std::span<const double> coordinates,
                                                            std::span<const std::uint32_t> indices,
                                                            std::vector<PackSpan> spans);

}  // namespace om::wire
