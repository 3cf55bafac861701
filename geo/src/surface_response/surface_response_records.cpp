#include "surface_response/surface_response_records.h"

namespace om::surface_response {

Result<SurfaceModelResponse, json::JsonError> read_surface_model_response(std::string_view text) {
  return json::read_typed<SurfaceModelResponse>(text);
}

}  // namespace om::surface_response
