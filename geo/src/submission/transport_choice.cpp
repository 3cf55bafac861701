#include "submission/transport_choice.h"

#include "registry/field_registry.h"
#include "registry/request_defaults.h"

namespace om::submission {

Transport default_transport(std::string_view analysis_type) {
  return registry::is_interior_model(analysis_type) ? Transport::Json : Transport::Binary;
}

bool tile_location_applies(std::string_view analysis_type) {
  // The same analyses whose terrain group may be hashed from a handle: the known ones with a
  // binary route.
  return registry::model_spec(analysis_type) != nullptr &&
         !registry::is_interior_model(analysis_type);
}

}  // namespace om::submission
