/*
 * Words a FrameScalarError from its kind's row, with {0} filled from the stored latitude. Only
 * NoScaleAtPole's template names {0}; every other kind keeps its fixed text, and its stored value
 * stays 0.
 */
#include "errors/frame_scalar_error.h"

#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = FrameScalarErrorKind;

// Every template is filled from {latitude}.
constexpr ErrorRow<K> kRows[] = {
    {K::MathDomain, "math domain error"},
    {K::NoScaleAtPole,
     "a frame anchored at latitude {0} has no east-west scale; the D1 projection is not defined "
     "at a pole"},
    {K::CoordinateStride, "coordinate byte length is not a multiple of 24"},
    {K::EmptyCoordinates, "empty coordinate array"},
    {K::EmptyOuterRing, "polygon has an empty outer ring"},
    {K::NotLonLatPairs, "polygon outer ring must contain lon/lat pairs"},
    {K::SiteFrameNoScale, "site frame has no east-west scale"},
};

}  // namespace

std::string FrameScalarError::message() const {
  return format_message(row_text<kRows>(kind_), {value_});
}

}  // namespace om
