#pragma once
// The packed little-endian buffers of the cleaning calls, read as values: the refusals of a
// buffer that holds no whole number of values live here, with the rule.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace om::mesh {

// u32 lanes of a buffer named `name` ("indices", "vert_offsets", ...).
Result<std::vector<std::uint32_t>, std::string> u32_lanes(std::span<const std::uint8_t> bytes,
                                                          std::string_view name);

// Corner indices that form whole triangles.
Status<std::string> check_whole_triangles(std::size_t index_count);

// Positions as x, y, z triples of T: read in place when the buffer is suitably aligned (the
// caller keeps it alive and unchanged), else copied once.
template <class T>
struct CoordinateLanes {
  std::vector<T> owned;
  std::span<const T> values;
};

std::string coordinate_length_refusal(std::size_t value_bytes, std::size_t buffer_bytes);

template <class T>
Result<CoordinateLanes<T>, std::string> coordinate_lanes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % (3 * sizeof(T)) != 0) return fail(coordinate_length_refusal(sizeof(T), bytes.size()));
  CoordinateLanes<T> c;
  const std::size_t n = bytes.size() / sizeof(T);
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(T) == 0) {
    c.values = {reinterpret_cast<const T*>(bytes.data()), n};
  } else {
    c.owned.resize(n);
    if (n) std::memcpy(c.owned.data(), bytes.data(), bytes.size());
    c.values = c.owned;
  }
  return c;
}

}  // namespace om::mesh
