/*
 * Renders ExtrusionError text by passing lon, lat, footprint id and inner message to every
 * template. Each kind uses only its own positions, so Footprint shows the id and then the message
 * after a colon.
 */
#include "extrude/extrusion_error.h"

#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::extrude {
namespace {

using K = ExtrusionErrorKind;

// Every template is filled from {lon, lat, id, message}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotAFeatureCollection,
     "footprint input must be a FeatureCollection object with a `features` array"},
    {K::OriginNotFinite, "extrusion origin must be a finite lon/lat pair, got ({0}, {1})"},
    {K::Footprint, "footprint {2}: {3}"},
};

}  // namespace

std::string ExtrusionError::message() const {
  return format_message(row_text<kRows>(kind_),
                        {lon_, lat_, std::string_view(id_), std::string_view(message_)});
}

}  // namespace om::extrude
