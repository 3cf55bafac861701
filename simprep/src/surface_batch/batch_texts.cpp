/*
 * Turns each batching refusal kind into its text. One constant table pairs every BatchText kind
 * with a template, and batch_text looks up the kind's row and fills the template's numbered slots
 * from the caller's arguments.
 */
#include "surface_batch/batch_texts.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::surface_batch {
namespace {

// Every template is filled from {text, inner, value, a, b, c}.
constexpr ErrorRow<BatchText> kRows[] = {
    {BatchText::CapRange,
     "max_sensors_per_job must be a whole number of retained sensors from 1 to {3}, got {2}"},
    {BatchText::TargetZero, "exact sensor target must be positive"},
    {BatchText::SeedBudget, "exact seed estimate budget must be finite and positive"},
    {BatchText::DuplicateIds, "exact batch estimates contain duplicate building ids"},
    {BatchText::NegativeEstimate, "exact batch estimates must be non-negative and not NaN"},
    {BatchText::GeometryRead, "geometry {0}: {1}"},
    {BatchText::MalformedTerrain, "malformed terrain mesh (coordinates/indices not %3 or index OOB)"},
    {BatchText::FacadeRange, "facade tiles {3}..{4} are outside the {5}-tile site"},
    {BatchText::LegacyCap,
     "max_sensors_per_job sizes exact policy 2 batches; the legacy policy takes max_estimated_sensors"},
    {BatchText::SavedElsewhere, "saved exact facade batch {0} belongs to tile {3}, not {4}"},
    {BatchText::SavedMembership, "saved exact facade membership does not match selected geometry"},
    {BatchText::NoReadableIndices, "mesh {0} has no readable indices"},
    {BatchText::IndexOutOfRange, "index {3} out of range: the mesh has {4} vertices"},
    {BatchText::PreparedTerrain, "prepared terrain is not a readable mesh"},
    {BatchText::IndicesRemainder,
     "'indices' has {3} values, which is not a whole number of triangles: the list is flat and "
     "re-tripled downstream, so a trailing remainder would be silently discarded"},
    {BatchText::IndicesNotArray, "'indices' is present but is not an array"},
};

}  // namespace

// Slots are numbered by their place in the list passed to format_message: {0} text, {1} inner, {2}
// value, {3} a, {4} b, {5} c. For example, CapRange reads its upper bound from a ({3}) and the
// refused cap from value ({2}). The arguments default to empty views and zeros, so a kind with no
// slots, such as TargetZero, can be called with none.
std::string batch_text(BatchText kind, const BatchTextArgs& a) {
  return format_message(row_text<kRows>(kind), {a.text, a.inner, a.value, a.a, a.b, a.c});
}

}  // namespace om::surface_batch
