/*
 * Reads an analysis-surfaces response through the typed record reader and gives the lenient
 * identity fields their conversions: convert_or_none turns a value read already into a record, or
 * none when from_value refuses it, and drops the reason.
 */
#include "surface_response/surface_response_records.h"

#include "json/json_from_value.h"

namespace om::surface_response {
namespace {

template <class T>
std::optional<T> convert_or_none(json::Value value) {
  T out{};
  std::string dropped;
  if (!json::from_value(value, out, dropped)) return std::nullopt;
  return out;
}

}  // namespace

Result<SurfaceModelResponse, json::JsonError> read_surface_model_response(std::string_view text) {
  return json::read_typed<SurfaceModelResponse>(text);
}

std::optional<GeometryHashes> geometry_hashes_from_value(json::Value value) {
  return convert_or_none<GeometryHashes>(value);
}

std::optional<SurfaceSynthParams> synth_params_from_value(json::Value value) {
  return convert_or_none<SurfaceSynthParams>(value);
}

}  // namespace om::surface_response
