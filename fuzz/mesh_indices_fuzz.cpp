// The JSON triangle-index validator over arbitrary texts. Byte 0 picks the vertex count (small,
// or around 2^31 and 2^32, or the largest); the rest is the JSON text. Accepted indices are whole
// triangles below the vertex count, and written back flat or nested they validate to the same
// list; a refusal comes with a text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "wire/index_validation.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint64_t counts[] = {0, 1, 3, 0x80000000u, 0x100000000u, UINT64_MAX};
  const std::uint64_t vertices = data[0] < 6 * 16 ? counts[data[0] / 16] : data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto indices = om::wire::validate_mesh_indices(text, vertices);
  if (!indices) {
    require(!indices.error().empty());
    return 0;
  }
  const auto& v = indices.value();
  require(v.size() % 3 == 0);
  for (const std::uint32_t i : v) require(i < vertices);

  std::string flat = "[", nested = "[";
  for (std::size_t k = 0; k < v.size(); ++k) {
    const std::string n = std::to_string(v[k]);
    flat += (k ? "," : "") + n;
    nested += (k % 3 == 0 ? (k ? ",[" : "[") : ",") + n + (k % 3 == 2 ? "]" : "");
  }
  flat += "]";
  nested += "]";
  for (const std::string& again : {flat, nested}) {
    const auto back = om::wire::validate_mesh_indices(again, vertices);
    require(back.ok() && back.value() == v);
  }
  return 0;
}
