// Wrappers of the packing group: wire blobs, mesh batches, payload helpers, identity decoding.

#include <cstdint>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "payload/payload_helpers.h"
#include "surface_response/surface_identity.h"

namespace om::py {

OM_FUNCTION(terrain_triangle_cap, "(index_lengths)") {
  const auto lengths = args.get<std::vector<std::uint64_t>>(0);
  const std::string json = without_gil([&] { return payload::terrain_triangle_cap_json(lengths); });
  return to_str(json);
}

OM_FUNCTION(zip_payload_json, "(payload)") {
  const Bytes payload = args.get<Bytes>(0);
  auto archive = without_gil([&] { return payload::zip_payload_json(payload.span()); });
  return to_bytes(unwrap(std::move(archive)));
}

// Keeps the interpreter lock for the whole call, as its contract says.
OM_FUNCTION(decode_surface_identity, "(response_json)") {
  const Text response = args.get<Text>(0);
  return to_str(unwrap(surface_response::surface_identity_json(response.text)));
}

}  // namespace om::py
