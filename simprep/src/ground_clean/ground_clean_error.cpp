/*
 * Builds a ground-cleaning refusal's text by picking the template row for its kind and filling the
 * placeholders from the error's fields.
 */
#include "ground_clean/ground_clean_error.h"

#include "core/error_table.h"
#include "core/message.h"
#include "layers/material_precedence.h"

namespace om::ground {
namespace {

// Every template is filled from {name, text, accepted names, latitude, longitude, distance}.
constexpr ErrorRow<GroundCleanErrorKind> kRows[] = {
    {GroundCleanErrorKind::Layer, "layer {0}: {1}"},
    {GroundCleanErrorKind::LandCover,
     "ground_materials layer `{0}` is a land-cover class, not a ground material the simulation "
     "can resolve. Remove the layer: the model fills ground it cannot classify with the default "
     "material. Accepted names are: {2}."},
    {GroundCleanErrorKind::Square,
     "ground square needs finite coordinates and a finite, non-negative distance, got ({3}, {4}, {5})"},
    {GroundCleanErrorKind::NotJson, "{1}"},
};

}  // namespace

// Each template reads only its own placeholders; for example, Square uses {3} to {5} and NotJson
// shows {1} as it stands. Unused fields stay empty or 0.
std::string GroundCleanError::message() const {
  return format_message(row_text<kRows>(kind_),
                        {std::string_view(name_), std::string_view(text_),
                         layers::kAcceptedMaterialNames, latitude_, longitude_, distance_});
}

}  // namespace om::ground
