/*
 * Turns capture refusal kinds into finished message texts. Each kind's template is filled from the
 * error's quoted id, its inner text and two numbers.
 */
#include "capture/capture_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::capture {
namespace {

using K = CaptureError::Kind;

// Every template is filled from {id quoted, inner, a, b}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotAnObject, "facade capture must be a JSON object"},
    {K::UnsupportedVersion, "unsupported facade capture version"},
    {K::GeometriesNotObject, "facade capture geometries must be an object"},
    {K::GroundNotObjectOrNull, "facade capture ground-geometry must be an object or null"},
    {K::GroundNotJson, "facade capture ground-geometry is not valid JSON"},
    {K::GroundMember, "ground geometry {0}: {1}"},
    {K::GroundMissingCoordinates, "missing coordinates or string coordinates_bin"},
    {K::MixedCoordinates, "mixed flat and nested coordinates"},
    {K::GroundMissingIndices, "missing indices or string indices_bin"},
    {K::TriangleNotArray, "indices[{2}] must be a triangle array"},
    {K::TriangleArity, "indices[{2}] has {3} values, not 3"},
    {K::GroundIndexOutOfRange, "index {2} out of range"},
    {K::UnrecognizedAlignment, "terrain-alignment: unrecognized value {0}; accepted values are {1}"},
    {K::Geometry, "geometry {0}: {1}"},
    {K::MalformedTerrain, "malformed terrain mesh (coordinates/indices not %3 or index OOB)"},
    {K::VersionNeedsBuffers, "surfgrid_version requires return_buffers=True"},
};

}  // namespace

std::string CaptureError::message() const {
  // Placeholders {0} to {3} take the quoted id, inner, a and b. For example, TriangleArity with a
  // = 4 and b = 2 gives "indices[4] has 2 values, not 3".
  return format_message(row_text<kRows>(kind), {Quoted{id}, std::string_view(inner), a, b});
}

// Meant for kinds whose template uses no placeholder; id, inner, a and b are left empty or zero.
std::string capture_text(CaptureError::Kind kind) { return CaptureError{kind, {}, {}}.message(); }

// Wraps a refusal from another area under the ground member's quoted id.
std::string ground_member_text(std::string_view id, std::string inner) {
  return CaptureError{K::GroundMember, std::string(id), std::move(inner)}.message();
}

// The same wrapping as ground_member_text, under the Geometry template.
std::string geometry_text(std::string_view id, std::string inner) {
  return CaptureError{K::Geometry, std::string(id), std::move(inner)}.message();
}

}  // namespace om::capture
