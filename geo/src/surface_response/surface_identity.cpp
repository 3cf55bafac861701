/*
 * Builds the identity text of an analysis-surfaces response. surface_identity_json reads the whole
 * response strictly through read_surface_model_response, and surface_identity_text writes its
 * three lenient identity fields as one compact object in a fixed order, with member writing the
 * key, the colon and the value of each.
 */
#include "surface_response/surface_identity.h"

#include <optional>

#include "json/compact_record_writer.h"
#include "json/string_escape.h"

namespace om::surface_response {
namespace {

template <class T>
void member(std::string& out, std::string_view key, const std::optional<T>& value) {
  json::append_json_string(out, key);
  out += ':';
  json::append_compact(out, value);
}

}  // namespace

std::string SurfaceIdentityError::message() const {
  return "not an analysis-surfaces response: " + reader.message();
}

std::string surface_identity_text(const SurfaceModelResponse& response) {
  std::string out = "{";
  member(out, kSensorLayoutHashKey, response.sensor_layout_hash.value);
  out += ',';
  member(out, kGeometryHashesKey, response.geometry_hashes.value);
  out += ',';
  member(out, kSynthParamsKey, response.synth_params.value);
  out += '}';
  return out;
}

Result<std::string, SurfaceIdentityError> surface_identity_json(std::string_view text) {
  auto response = read_surface_model_response(text);
  // The reader's error is wrapped, not rewritten, so message() puts its own prefix before the
  // reader's text.
  if (!response) return fail(SurfaceIdentityError{std::move(response).error()});
  return surface_identity_text(response.value());
}

}  // namespace om::surface_response
