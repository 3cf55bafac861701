/*
 * Renders the four surface error structs as text. Each static factory stores its arguments in that
 * struct's kind-dependent fields. message() looks up the kind's template with row_text and passes
 * format_message one fixed argument list per struct, so every template in a table sees the same
 * positions and uses only those its kind sets. The tables list rows in Kind order, and the comment
 * above each table names its argument positions. Fields that a kind leaves unset stay empty or
 * zero, and its template does not read them.
 */
#include "errors/surface_errors.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

// Every template is filled from {text, error, cells, budget}.
constexpr ErrorRow<SurfgridError::Kind> kSurfgridRows[] = {
    {SurfgridError::Kind::Message, "{0}"},
    {SurfgridError::Kind::MeshFailed, "mesh {0}: {1}"},
    {SurfgridError::Kind::WorkBudget, "surfgrid region grid cells {2} exceed work budget {3}"},
};

// Every template is filled from {text}.
constexpr ErrorRow<SurfaceResultError::Kind> kResultRows[] = {
    {SurfaceResultError::Kind::ArchiveFailed, "{0}"},
    {SurfaceResultError::Kind::NotUtf8Json, "result archive is not valid UTF-8 JSON"},
    {SurfaceResultError::Kind::InvalidJson, "invalid JSON surface result: {0}"},
    {SurfaceResultError::Kind::RetiredField,
     "malformed JSON result document: retired mixed-result field `{0}` is not accepted"},
    {SurfaceResultError::Kind::Message, "{0}"},
    {SurfaceResultError::Kind::BinaryInvalid, "binary surface result is invalid: {0}"},
};

// Every template is filled from {s1 quoted, s2 quoted, s3 quoted, v1, v2, s2}.
constexpr ErrorRow<SurfaceMergeError::Kind> kMergeRows[] = {
    {SurfaceMergeError::Kind::NoResults, "No surface results to merge"},
    {SurfaceMergeError::Kind::ShapeMismatch,
     "Response shape mismatch for entry {0}: expected a surface-shaped response"},
    {SurfaceMergeError::Kind::DuplicateSurface, "duplicate surface id {0} while merging entry {1}"},
    {SurfaceMergeError::Kind::DuplicateBuilding,
     "duplicate building id {0} in aggregates group {1} while merging entry {2}"},
    {SurfaceMergeError::Kind::NonNumericCoordinate,
     "surface response contains a non-numeric coordinate"},
    {SurfaceMergeError::Kind::SurfaceFailed, "surface {0}: {5}"},
    {SurfaceMergeError::Kind::MixedSurfgridVersions,
     "mixed surface-grid versions: entry {0} was synthesized with surfgrid-version {3}, "
     "entry {1} with {4}. The jobs of one result follow different sensor rules (see "
     "docs/surface-grid-versions.md); run the area again instead of merging a retry across "
     "the server upgrade"},
};

// Every template is filled from {text, text quoted, a, b}.
constexpr ErrorRow<ExactBatchError::Kind> kExactRows[] = {
    {ExactBatchError::Kind::Message, "{0}"},
    {ExactBatchError::Kind::AboveTarget,
     "building {1} retains {2} surface sensors, above the exact per-job target of {3}"},
    {ExactBatchError::Kind::AboveWorkBudget,
     "building {1} has {2} surfgrid region grid cells, above the exact-count work budget of {3}"},
    {ExactBatchError::Kind::NoSensors,
     "building {1} has no retained surface sensors at the requested mode and grid size"},
};

}  // namespace

SurfgridError SurfgridError::message_of(std::string text) {
  // The second string stays empty because the Message template reads only {0}.
  return {Kind::Message, std::move(text), {}};
}
SurfgridError SurfgridError::mesh_failed(std::string mesh_id, std::string error) {
  return {Kind::MeshFailed, std::move(mesh_id), std::move(error)};
}
SurfgridError SurfgridError::work_budget(std::uint64_t cells, std::uint64_t budget) {
  // The strings stay empty, and WorkBudget reads only cells and budget as {2} and {3}. For
  // example, cells 5000 and budget 4000 give "surfgrid region grid cells 5000 exceed work budget
  // 4000".
  return {Kind::WorkBudget, {}, {}, cells, budget};
}
std::string SurfgridError::message() const {
  return format_message(row_text<kSurfgridRows>(kind),
                        {std::string_view(text), std::string_view(error), cells, budget});
}

SurfaceResultError SurfaceResultError::archive_failed(std::string t) { return {Kind::ArchiveFailed, std::move(t)}; }
// Carries no text, since its template has no placeholder.
SurfaceResultError SurfaceResultError::not_utf8_json() { return {Kind::NotUtf8Json, {}}; }
SurfaceResultError SurfaceResultError::invalid_json(std::string t) { return {Kind::InvalidJson, std::move(t)}; }
SurfaceResultError SurfaceResultError::retired_field(std::string t) { return {Kind::RetiredField, std::move(t)}; }
SurfaceResultError SurfaceResultError::message_of(std::string t) { return {Kind::Message, std::move(t)}; }
SurfaceResultError SurfaceResultError::binary_invalid(std::string t) { return {Kind::BinaryInvalid, std::move(t)}; }
std::string SurfaceResultError::message() const {
  return format_message(row_text<kResultRows>(kind), {std::string_view(text)});
}

SurfaceMergeError SurfaceMergeError::no_results() { return {Kind::NoResults, {}, {}, {}}; }
SurfaceMergeError SurfaceMergeError::shape_mismatch(std::string e) { return {Kind::ShapeMismatch, std::move(e), {}, {}}; }
// s1 holds the surface id ({0}) and s2 the entry ({1}), and both appear quoted.
SurfaceMergeError SurfaceMergeError::duplicate_surface(std::string id, std::string e) {
  return {Kind::DuplicateSurface, std::move(id), std::move(e), {}};
}
SurfaceMergeError SurfaceMergeError::duplicate_building(std::string id, std::string g, std::string e) {
  return {Kind::DuplicateBuilding, std::move(id), std::move(g), std::move(e)};
}
SurfaceMergeError SurfaceMergeError::non_numeric_coordinate() { return {Kind::NonNumericCoordinate, {}, {}, {}}; }
// For example, surface_failed("r1", "timeout") renders as "surface", then the quoted r1, a colon,
// and timeout unquoted.
SurfaceMergeError SurfaceMergeError::surface_failed(std::string id, std::string error) {
  return {Kind::SurfaceFailed, std::move(id), std::move(error), {}};
}
// The two entry names go to s1 and s2 and the versions to v1 and v2, read as {0}, {1}, {3} and
// {4}; s3 stays empty.
SurfaceMergeError SurfaceMergeError::mixed_surfgrid_versions(std::string first, std::uint32_t a,
                                                             std::string second, std::uint32_t b) {
  return {Kind::MixedSurfgridVersions, std::move(first), std::move(second), {}, a, b};
}
std::string SurfaceMergeError::message() const {
  // s2 is passed twice, quoted at {1} and unquoted at {5}, so SurfaceFailed can show the inner
  // error text as it is while the id stays quoted. The versions are widened to std::uint64_t.
  return format_message(row_text<kMergeRows>(kind),
                        {Quoted{s1}, Quoted{s2}, Quoted{s3}, std::uint64_t{v1}, std::uint64_t{v2},
                         std::string_view(s2)});
}

ExactBatchError ExactBatchError::message_of(std::string t) { return {Kind::Message, std::move(t)}; }
// a holds the retained sensor count and b the target, read as {2} and {3}; the building id appears
// quoted as {1}.
ExactBatchError ExactBatchError::above_target(std::string id, std::uint64_t s, std::uint64_t t) {
  return {Kind::AboveTarget, std::move(id), s, t};
}
ExactBatchError ExactBatchError::above_work_budget(std::string id, std::uint64_t c, std::uint64_t b) {
  return {Kind::AboveWorkBudget, std::move(id), c, b};
}
// a and b stay zero, since the template reads only the quoted id.
ExactBatchError ExactBatchError::no_sensors(std::string id) { return {Kind::NoSensors, std::move(id)}; }
std::string ExactBatchError::message() const {
  // text is passed raw at {0} for Message and quoted at {1} for the kinds that name a building.
  return format_message(row_text<kExactRows>(kind), {std::string_view(text), Quoted{text}, a, b});
}

}  // namespace om
