#pragma once
// The three identity echoes of an analysis-surfaces response, as one compact JSON text:
//
//   {"sensor-layout-hash":…,"geometry-hashes":…,"synth-params":…}
//
// always these three members in this order, each null when the response had none or a malformed
// one (consumers treat the two alike: reuse simply does not engage). "geometry-hashes" keeps only
// the hashes given as strings; "synth-params" has eight members, nine with "mesh-cleaning".
// The rest of the response is validated strictly and dropped.

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_error.h"
#include "surface_response/surface_response_records.h"

namespace om::surface_response {

// The response was not well-formed JSON or not a valid analysis-surfaces response.
struct SurfaceIdentityError {
  json::JsonError reader;
  // "not an analysis-surfaces response: {reader's message with its position}"
  std::string message() const;
};

// The identity output of one response read already.
std::string surface_identity_text(const SurfaceModelResponse& response);

// Reads the response text and returns its identity output.
Result<std::string, SurfaceIdentityError> surface_identity_json(std::string_view text);

}  // namespace om::surface_response
