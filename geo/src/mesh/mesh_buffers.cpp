/*
 * Reads packed index buffers into u32 values and words the refusals for buffers of the wrong
 * length.
 */
#include "mesh/mesh_buffers.h"

#include "core/message.h"

namespace om::mesh {

Result<std::vector<std::uint32_t>, std::string> u32_lanes(std::span<const std::uint8_t> bytes,
                                                          std::string_view name) {
  if (bytes.size() % 4 != 0) return fail(std::string(name) + " must be whole little-endian u32 values");
  std::vector<std::uint32_t> out(bytes.size() / 4);
  // The empty check keeps a null data pointer out of memcpy. Copying avoids reading u32 values
  // through an unaligned byte pointer.
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

Status<std::string> check_whole_triangles(std::size_t index_count) {
  if (index_count % 3 != 0) return fail(std::string("indices must be whole triangles (a multiple of 3)"));
  return Ok{};
}

std::string coordinate_length_refusal(std::size_t value_bytes, std::size_t buffer_bytes) {
  // For 4-byte values and a 10-byte buffer, the text ends "triples of 4-byte values, got 10
  // bytes".
  return format_message("coordinates must be whole little-endian triples of {0}-byte values, got {1} bytes",
                        {std::uint64_t{value_bytes}, std::uint64_t{buffer_bytes}});
}

}  // namespace om::mesh
